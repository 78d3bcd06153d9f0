#pragma once
// The player's best DPS per character and boss, kept in "rekorlar.json" from one run of the
// program to the next. The hub submits every finished boss fight the player took part in; a
// better result replaces the record.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "shell/json_fwd.hpp"

namespace vantrel {

struct RecordEntry {
  std::string char_name;  // "char"
  int64_t npc = 0;
  std::string boss;
  double dps = 0;  // one decimal
  int64_t total = 0;
  double duration = 0;  // seconds, one decimal
  bool killed = false;
  std::string date;  // local time of storing, "%Y-%m-%d %H:%M"

  bool operator==(const RecordEntry&) const = default;
  Json to_json() const;
  // Nothing when `j` is not an object with the members of their kinds.
  static std::optional<RecordEntry> from_json(const Json& j);
};

// What a submitted result was: the first record for its key (no previous one), or one that beat
// `previous`.
struct NewRecord {
  std::optional<RecordEntry> previous;
};

// Halves to even, as every stored one-decimal value.
double round1(double x);

class Records {
 public:
  // Reads `path` once; a missing or invalid file gives an empty store. Dates come from `clock`.
  explicit Records(std::filesystem::path path, std::shared_ptr<Clock> clock = real_clock());
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;

  static std::string key(std::string_view char_name, int64_t npc);

  std::optional<RecordEntry> best(std::string_view char_name, int64_t npc) const;
  // Nothing when the stored record's DPS is at least `dps` (or `dps` is no number); otherwise the
  // result is stored, the file rewritten (a failed write is retried with the next record) and the
  // answer says what it replaced.
  std::optional<NewRecord> submit(std::string_view char_name, int64_t npc, std::string_view boss,
                                  double dps, int64_t total, double duration, bool killed);

  const std::filesystem::path& path() const { return path_; }

 private:
  // Writes the whole store; a failure is left for the next record to retry.
  void save();

  const std::filesystem::path path_;
  const std::shared_ptr<Clock> clock_;
  mutable std::mutex mu_;
  Json doc_;  // key -> record, in the file's order
  // The bytes of a file that was no store, copied to path + ".bozuk" before it is replaced.
  std::optional<std::string> broken_;
};

}  // namespace vantrel
