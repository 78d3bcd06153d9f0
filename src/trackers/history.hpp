#pragma once
// Every finished boss fight of the player, one JSON line each in the append-only
// "dovus_gecmisi.jsonl": the progress window's tries and trend, and the class percentile of the
// overlay (how the player's DPS compares with every player of the same class met in earlier
// fights). The file is the only truth: a query reads it again whenever its size or time changed.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/json_fwd.hpp"

namespace vantrel {

// The fewest class samples a percentile is given for.
inline constexpr size_t MIN_SAMPLES = 5;

// Another player of the fight: class key and DPS (one decimal).
using PartyEntry = std::pair<std::string, double>;

struct HistoryRow {
  double t = 0;      // the fight's start, Unix seconds, one decimal
  std::string date;  // the start in local time, "%Y-%m-%d %H:%M"
  std::string char_name;
  int64_t npc = 0;
  std::string boss;
  double dps = 0;  // one decimal
  int64_t total = 0;
  double dur = 0;  // seconds, one decimal
  bool killed = false;
  std::optional<std::string> cls;  // class key, when known
  std::vector<PartyEntry> party;   // written only when not empty

  bool operator==(const HistoryRow&) const = default;
  Json to_json() const;
  // Nothing for a line that is no object or lacks the start, the boss code or the DPS.
  static std::optional<HistoryRow> from_json(const Json& j);
};

struct BossTries {
  int64_t npc = 0;
  std::string boss;
  int64_t tries = 0;
  bool operator==(const BossTries&) const = default;
};

struct Percentile {
  double pct = 0;  // 0 to 1
  int64_t n = 0;   // samples compared with
  bool operator==(const Percentile&) const = default;
};

class History {
 public:
  explicit History(std::filesystem::path path);
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // Appends one row; `ts` is the fight's start. A failed write is dropped.
  void add(std::string_view char_name, int64_t npc, std::string_view boss, double dps,
           int64_t total, double duration, bool killed, double ts,
           std::optional<std::string> cls = std::nullopt, std::vector<PartyEntry> party = {});

  // Every readable row in file order; lines that are not rows are skipped.
  std::vector<HistoryRow> rows() const;
  // Bosses with their tries, most tried first (ties in order of first appearance), named as in
  // their first row; only `char_name`'s rows when it is given and not empty.
  std::vector<BossTries> bosses(std::optional<std::string_view> char_name = std::nullopt) const;
  // The rows of one boss (and one character when given), in file order.
  std::vector<HistoryRow> series(int64_t npc,
                                 std::optional<std::string_view> char_name = std::nullopt) const;
  // Relative change of the DPS: the last `days` against the time before, or last against first
  // when one side is empty. Nothing for fewer than two rows or a zero base.
  static std::optional<double> trend(const std::vector<HistoryRow>& series, double days = 7);
  // The DPS values of `cls` players (the own row and the party) on one boss or on all, from the
  // fights that started more than a second before `before`.
  std::vector<double> class_samples(std::optional<int64_t> npc, std::string_view cls,
                                    std::optional<double> before = std::nullopt) const;
  // Where `dps` stands among those samples (ties count half); nothing below MIN_SAMPLES.
  std::optional<Percentile> percentile(std::optional<int64_t> npc, std::string_view cls, double dps,
                                       std::optional<double> before = std::nullopt) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  using Rows = std::shared_ptr<const std::vector<HistoryRow>>;
  // The rows as the file holds them now, parsed again only after it changed: the overlay asks
  // for a percentile on every redraw, and a season's history is thousands of lines.
  Rows load() const;

  const std::filesystem::path path_;
  mutable std::mutex mu_;
  struct Stamp {
    uintmax_t size = 0;
    std::filesystem::file_time_type mtime{};
    bool operator==(const Stamp&) const = default;
  };
  mutable std::optional<Stamp> stamp_;
  mutable Rows cache_;
};

}  // namespace vantrel
