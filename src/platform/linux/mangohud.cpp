// Frame times from MangoHud's CSV logs. MangoHud runs inside the game (started with
// "mangohud %command%" and logging on) and writes its log into its output folder; the version
// Debian ships writes a whole log at once when the log's duration ends. The follower reads what
// each log gains, and times its rows by the log's own "elapsed" clock, counted back from the
// moment the rows were read, so a batch written at once still lands where its frames were.

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/files.hpp"
#include "platform/linux/procfs.hpp"
#include "platform/systools.hpp"

namespace vantrel {
namespace fs = std::filesystem;

namespace {

constexpr double POLL_S = 0.25;
// A log older than this when first seen is history: its frames are never needed.
constexpr double HISTORY_S = 10.0;

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

std::string without_exe(std::string s) {
  s = lower(std::move(s));
  if (s.size() > 4 && s.ends_with(".exe")) s.resize(s.size() - 4);
  return s;
}

std::vector<std::string> split(std::string_view line) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t end = line.find(',', start);
    out.emplace_back(line.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// "glxgears.x86_64-linux-gnu_2026-12-21_01-11-09.csv" -> "glxgears.x86_64-linux-gnu".
std::string program_of(const fs::path& file) {
  std::string stem = file.stem().string();
  // "_YYYY-MM-DD_HH-MM-SS"
  if (stem.size() > 20) {
    std::string_view tail = std::string_view(stem).substr(stem.size() - 20);
    const bool stamp = tail[0] == '_' && tail[5] == '-' && tail[8] == '-' && tail[11] == '_' &&
                       tail[14] == '-' && tail[17] == '-';
    if (stamp) return stem.substr(0, stem.size() - 20);
  }
  return stem;
}

struct Newest {
  fs::path path;
  fs::file_time_type mtime;
  uintmax_t size = 0;
};

std::optional<Newest> newest_log(const fs::path& folder) {
  std::optional<Newest> best;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(".csv") || name.ends_with("_summary.csv")) continue;
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;
    auto mt = it->last_write_time(e2);
    if (e2) continue;
    auto size = it->file_size(e2);
    if (e2) continue;
    if (!best || mt > best->mtime || (mt == best->mtime && it->path() > best->path))
      best = Newest{it->path(), mt, size};
  }
  return best;
}

uint64_t start_time(const fs::path& proc_pid) {
  auto stat = read_regular_file(proc_pid / "stat");
  if (!stat) return 0;
  // The command may hold spaces and parentheses: the fields start after the last ')'.
  auto close = stat->rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(stat->substr(close + 2));
  std::string f;
  // Field 22 of the file; the first field read here is field 3.
  for (int i = 3; i < 22 && in >> f;) ++i;
  uint64_t v = 0;
  in >> v;
  return v;
}

// The running process that wrote a log of `program`, and the name to report it under.
std::optional<std::pair<int, std::string>> writer_of(const std::string& program) {
  const std::string want = without_exe(program);
  std::optional<std::pair<int, std::string>> best;
  uint64_t best_start = 0;
  for (const ProcessEntry& p : read_processes("/proc")) {
    std::vector<std::string> names = p.names;
    std::error_code ec;
    auto exe = fs::read_symlink(fs::path("/proc") / std::to_string(p.pid) / "exe", ec);
    if (!ec) names.push_back(exe.filename().string());
    bool match = false;
    std::string shown = program;
    for (const auto& n : names) {
      if (without_exe(n) == want) match = true;
      if (lower(n).ends_with(".exe") && without_exe(n) == want) shown = n;
    }
    if (!match) continue;
    uint64_t st = start_time(fs::path("/proc") / std::to_string(p.pid));
    if (!best || st >= best_start) {
      best = {p.pid, shown};
      best_start = st;
    }
  }
  return best;
}

class MangoHudSource final : public FrameSource {
 public:
  MangoHudSource(fs::path folder, std::shared_ptr<Clock> clock, LogFn log)
      : folder_(std::move(folder)), clock_(std::move(clock)), log_(std::move(log)) {}

  std::string name() const override { return "MangoHud"; }

  SourceExit run(std::stop_token stop, const FrameTimeSink& sink) override {
    std::optional<fs::path> current;
    uintmax_t offset = 0;
    std::optional<size_t> col_ft, col_el;
    std::optional<std::string> error;
    auto set_error = [&](const std::string& e) {
      if (error == e) return;
      error = e;
      if (sink.error) sink.error(e);
    };
    const auto started = fs::file_time_type::clock::now();
    while (!stop.stop_requested()) {
      auto newest = newest_log(folder_);
      if (!newest) {
        set_error("missing");
        clock_->sleep_for(POLL_S, stop);
        continue;
      }
      set_error("");
      if (!current || newest->path != *current) {
        current = newest->path;
        col_ft.reset();
        col_el.reset();
        // A log finished long before the follower began holds only history.
        const bool old =
            newest->mtime < started - std::chrono::duration_cast<fs::file_time_type::duration>(
                                          std::chrono::duration<double>(HISTORY_S));
        offset = old ? newest->size : 0;
        if (old) {
          // Its header still names the columns for anything appended later.
          read_header(*current, col_ft, col_el);
        }
      }
      if (newest->size < offset) offset = 0;  // rewritten from the start
      if (newest->size > offset) {
        std::ifstream in(*current, std::ios::binary);
        in.seekg(std::streamoff(offset));
        std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t complete = chunk.rfind('\n');
        if (complete != std::string::npos) {
          offset += complete + 1;
          if (!take(chunk.substr(0, complete + 1), program_of(*current), col_ft, col_el, sink)) {
            set_error("format");
            return {};
          }
        }
      }
      clock_->sleep_for(POLL_S, stop);
    }
    return {};
  }

 private:
  void read_header(const fs::path& file, std::optional<size_t>& ft, std::optional<size_t>& el) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    for (int i = 0; i < 4 && std::getline(in, line); ++i) {
      auto parts = split(line);
      if (!parts.empty() && parts[0] == "fps") {
        header(parts, ft, el);
        return;
      }
    }
  }

  static void header(const std::vector<std::string>& parts, std::optional<size_t>& ft,
                     std::optional<size_t>& el) {
    ft.reset();
    el.reset();
    for (size_t i = 0; i < parts.size(); ++i) {
      std::string p = parts[i];
      while (!p.empty() && (p.back() == '\r' || p.back() == ' ')) p.pop_back();
      if (p == "frametime") ft = i;
      if (p == "elapsed") el = i;
    }
  }

  // False on a column header without the frame time and the elapsed time.
  bool take(const std::string& text, const std::string& program, std::optional<size_t>& ft,
            std::optional<size_t>& el, const FrameTimeSink& sink) {
    struct Row {
      double ms;
      double elapsed_s;
    };
    std::vector<Row> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      auto parts = split(line);
      if (parts[0] == "fps") {
        header(parts, ft, el);
        if (!ft || !el) {
          if (log_) log_("MangoHud: beklenmeyen baslik " + line.substr(0, 200));
          return false;
        }
        continue;
      }
      // The system line ("os,cpu,...") and its values come before the column header.
      if (!ft || !el || std::max(*ft, *el) >= parts.size()) continue;
      double us = 0, ns = 0;
      const std::string& a = parts[*ft];
      const std::string& b = parts[*el];
      auto [p, e1] = std::from_chars(a.data(), a.data() + a.size(), us);
      auto [q, e2] = std::from_chars(b.data(), b.data() + b.size(), ns);
      if (e1 != std::errc() || e2 != std::errc()) continue;
      rows.push_back({us / 1000.0, ns / 1e9});
    }
    if (rows.empty()) return true;
    auto writer = writer_of(program);
    // The game that wrote it has ended: nobody asks for its frames.
    if (!writer) return true;
    const double now = clock_->monotonic();
    double last = rows.front().elapsed_s;
    for (const Row& r : rows) last = std::max(last, r.elapsed_s);
    for (const Row& r : rows)
      sink.frame(writer->first, writer->second, r.ms, now - (last - r.elapsed_s));
    return true;
  }

  fs::path folder_;
  std::shared_ptr<Clock> clock_;
  LogFn log_;
};

}  // namespace

std::unique_ptr<FrameSource> mangohud_source(fs::path folder, std::shared_ptr<Clock> clock,
                                             LogFn log) {
  return std::make_unique<MangoHudSource>(std::move(folder), std::move(clock), std::move(log));
}

fs::path mangohud_default_folder() {
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/") / "mangologs";
}

}  // namespace vantrel
