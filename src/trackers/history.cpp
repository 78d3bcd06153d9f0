/*
 * Appends one JSON line per fight and answers queries from a parsed copy of the whole file. add()
 * writes and never touches the copy; load() notices the change by file size and modification time
 * and parses again. The queries go through load() and then work on a shared, unchanging list of
 * rows after the lock is released. trend() needs no file and works on rows the caller already has,
 * such as those from series().
 */
#include "trackers/history.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "platform/files.hpp"
#include "platform/posix_io.hpp"
#include "shell/json.hpp"
#include "shell/localtime.hpp"
#include "shell/settings.hpp"
#include "trackers/records.hpp"

namespace vantrel {

namespace {

// Leaves out untouched when the key is missing or the value does not convert. from_json() relies
// on this to keep the defaults of optional fields.
template <class T>
bool take(const Json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end()) return false;
  std::optional<T> v = json_as<T>(*it);
  if (!v) return false;
  out = std::move(*v);
  return true;
}

// write() may accept only part of the bytes, so the rest is sent in further rounds. A call
// interrupted by a signal is repeated.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The list must not be empty, since the sum is divided by its size; trend() checks that first.
double mean(const std::vector<double>& xs) {
  double sum = 0;
  for (double x : xs) sum += x;
  return sum / static_cast<double>(xs.size());
}

}  // namespace

Json HistoryRow::to_json() const {
  Json j{{"t", t},     {"date", date},   {"char", char_name}, {"npc", npc},      {"boss", boss},
         {"dps", dps}, {"total", total}, {"dur", dur},        {"killed", killed}};
  // An unknown class and an empty party are left out of the line, and from_json() reads the
  // missing keys back as the same state.
  if (cls) j["cls"] = *cls;
  if (!party.empty()) {
    Json p = Json::array();
    for (const auto& [c, d] : party) p.push_back(Json::array({c, d}));
    j["party"] = std::move(p);
  }
  return j;
}

std::optional<HistoryRow> HistoryRow::from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  HistoryRow r;
  // A row without these three is useless to the queries and is refused; the other fields fall back
  // to their defaults.
  if (!take(j, "t", r.t) || !take(j, "npc", r.npc) || !take(j, "dps", r.dps)) return std::nullopt;
  take(j, "date", r.date);
  take(j, "char", r.char_name);
  take(j, "boss", r.boss);
  take(j, "total", r.total);
  take(j, "dur", r.dur);
  take(j, "killed", r.killed);
  std::string cls;
  if (take(j, "cls", cls)) r.cls = std::move(cls);
  if (auto p = j.find("party"); p != j.end() && p->is_array()) {
    for (const Json& e : *p) {
      // A malformed party entry costs only itself, not the whole fight.
      if (!e.is_array() || e.size() < 2) continue;
      auto c = json_as<std::string>(e[0]);
      auto d = json_as<double>(e[1]);
      if (c && d) r.party.emplace_back(std::move(*c), *d);
    }
  }
  return r;
}

History::History(std::filesystem::path path) : path_(std::move(path)) {}

void History::add(std::string_view char_name, int64_t npc, std::string_view boss, double dps,
                  int64_t total, double duration, bool killed, double ts,
                  std::optional<std::string> cls, std::vector<PartyEntry> party) {
  HistoryRow row{round1(ts),
                 local_time_text(ts, "%Y-%m-%d %H:%M"),
                 std::string(char_name),
                 npc,
                 std::string(boss),
                 round1(dps),
                 total,
                 round1(duration),
                 killed,
                 std::move(cls),
                 {}};
  for (auto& [c, d] : party) row.party.emplace_back(std::move(c), round1(d));
  // Indent -1 keeps the object on one line, which load() needs because it splits at newlines.
  // Invalid UTF-8 in a name is replaced, where the default handler would throw.
  std::string line =
      row.to_json().dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
  line += '\n';

  std::lock_guard lock(mu_);
  // Read access is needed for the pread() below, and O_APPEND places the write at the end of the
  // file even if it has grown since.
  const int fd = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // A line cut short by an earlier crash must not swallow this one.
  const off_t end = ::lseek(fd, 0, SEEK_END);
  char last = '\n';
  // If the file ends in a half line such as {"t":1 the new row starts with a newline. load() then
  // skips the fragment alone and still reads this row.
  if (end > 0 && ::pread(fd, &last, 1, end - 1) == 1 && last != '\n') line.insert(0, 1, '\n');
  write_all(fd, line);
  ::close(fd);
}

History::Rows History::load() const {
  std::lock_guard lock(mu_);
  std::error_code ec;
  // Stamped before the read: a line appended in between makes the next query read again.
  std::optional<Stamp> now;
  const auto size = std::filesystem::file_size(path_, ec);
  if (!ec) {
    const auto mtime = std::filesystem::last_write_time(path_, ec);
    if (!ec) now = Stamp{size, mtime};
  }
  // A missing file gives no stamp and so never matches, even when stamp_ is empty as well.
  if (now && stamp_ == now && cache_) return cache_;
  auto out = std::make_shared<std::vector<HistoryRow>>();
  stamp_.reset();
  cache_.reset();
  const std::optional<std::string> bytes = now ? read_regular_file(path_) : std::nullopt;
  // Stamp and cache stay empty on a failed read, so the next query tries again instead of keeping
  // an empty result.
  if (!bytes) return out;
  std::string_view rest(*bytes);
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    // The last line may lack its newline; rest then becomes empty and ends the loop.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    bool broken = false;
    const Json j = parse_settings(line, &broken);
    if (broken) continue;
    if (auto row = HistoryRow::from_json(j)) out->push_back(std::move(*row));
  }
  stamp_ = now;
  // Callers share this list. A later reload puts a new one in cache_ and never alters the old, so
  // loops already running over it stay valid.
  cache_ = out;
  return out;
}

std::vector<HistoryRow> History::rows() const { return *load(); }

std::vector<BossTries> History::bosses(std::optional<std::string_view> char_name) const {
  // An empty name means no filter, the same as no name.
  const bool one = char_name && !char_name->empty();
  std::vector<BossTries> out;
  const Rows all = load();
  for (const HistoryRow& r : *all) {
    if (one && r.char_name != *char_name) continue;
    auto it =
        std::find_if(out.begin(), out.end(), [&](const BossTries& b) { return b.npc == r.npc; });
    if (it == out.end()) {
      out.push_back({r.npc, r.boss, 1});
    } else {
      ++it->tries;
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const BossTries& a, const BossTries& b) { return a.tries > b.tries; });
  return out;
}

std::vector<HistoryRow> History::series(int64_t npc,
                                        std::optional<std::string_view> char_name) const {
  const bool one = char_name && !char_name->empty();
  std::vector<HistoryRow> out;
  const Rows all = load();
  for (const HistoryRow& r : *all) {
    if (r.npc != npc || (one && r.char_name != *char_name)) continue;
    out.push_back(r);
  }
  return out;
}

std::optional<double> History::trend(const std::vector<HistoryRow>& series, double days) {
  if (series.size() < 2) return std::nullopt;
  // The window ends at the last row, not at the present, so the result does not change while
  // nobody plays. This expects the rows in time order.
  const double cut = series.back().t - days * 86400.0;
  std::vector<double> recent, earlier;
  for (const HistoryRow& r : series) (r.t >= cut ? recent : earlier).push_back(r.dps);
  if (recent.empty() || earlier.empty()) {
    const double first = series.front().dps;
    if (first == 0) return std::nullopt;
    // All rows lie on one side of the cut, so single fights are compared: first 1000 and last 1200
    // give 0.2.
    return (series.back().dps - first) / first;
  }
  const double base = mean(earlier);
  if (base == 0) return std::nullopt;
  return (mean(recent) - base) / base;
}

std::vector<double> History::class_samples(std::optional<int64_t> npc, std::string_view cls,
                                           std::optional<double> before) const {
  std::vector<double> xs;
  const Rows all = load();
  for (const HistoryRow& r : *all) {
    if (npc && r.npc != *npc) continue;
    // Leaves out the fight itself and everything after it.
    if (before && r.t >= *before - 1.0) continue;
    if (r.cls && *r.cls == cls) xs.push_back(r.dps);
    // One fight can give several samples, from the own row and from party members of the same
    // class.
    for (const auto& [c, d] : r.party)
      if (c == cls) xs.push_back(d);
  }
  return xs;
}

std::optional<Percentile> History::percentile(std::optional<int64_t> npc, std::string_view cls,
                                              double dps, std::optional<double> before) const {
  const std::vector<double> xs = class_samples(npc, cls, before);
  if (xs.size() < MIN_SAMPLES) return std::nullopt;
  double below = 0;
  // For samples 100, 200, 200, 300, 400 and a dps of 200, one lies below and two tie, so below is
  // 2 and the result 0.4.
  for (double x : xs) below += x < dps ? 1.0 : (x == dps ? 0.5 : 0.0);
  return Percentile{below / static_cast<double>(xs.size()), static_cast<int64_t>(xs.size())};
}

}  // namespace vantrel
