/*
 * Runs the live capture, with or without a window. start_live settles the rights, the clock and
 * the log, and its result builds a LiveSession, which passes each captured event to the hub first
 * and then to an optional tap. console_mode uses that tap to print events as text lines and polls
 * the capture's status until it is interrupted. Shutdown has a fixed order: the hub stops before
 * the capture whose counters it reads, and the recording closes last.
 */
#include "modes/live_mode.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>

#include "capture/live.hpp"
#include "capture/pcap.hpp"
#include "combat/gamedata.hpp"
#include "hub/app.hpp"
#include "modes/output.hpp"
#include "platform/interrupt.hpp"
#include "platform/platform.hpp"
#include "shell/i18n.hpp"
#include "shell/log.hpp"
#include "shell/settings.hpp"
#include "ui/marker.hpp"

namespace vantrel {
namespace {

// 12345 -> "12,345"
std::string grouped(int64_t n) {
  // Negating the smallest int64_t would overflow, so one is added before the negation and again
  // after it, in unsigned: -5 goes to -4, 4 and then 5.
  uint64_t m = n < 0 ? uint64_t(-(n + 1)) + 1 : uint64_t(n);
  std::string digits = std::to_string(m), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

std::string skill_text(int64_t code) { return skill_name(code).value_or(std::to_string(code)); }

std::string local_time(double unix_time, const char* pattern) {
  std::time_t t = std::time_t(unix_time);
  std::tm tm{};
  // Fills the local tm instead of the static one localtime shares between threads.
  localtime_r(&t, &tm);
  char buf[64];
  // strftime returns 0 when the text does not fit the buffer, which gives an empty string.
  size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

// One overload for each event kind that is printed. std::visit needs a match for every kind, so a
// new kind compiles without an overload here and is silently not printed.
struct Describer {
  std::optional<std::string> operator()(const Hit& h) const {
    std::string tags;
    if (h.crit) tags += " KRİT";
    if (h.back) tags += " ARKA";
    if (h.perfect) tags += " MÜK";
    return fmt::format("vuruş   {:>6} -> {:<6} {:>9}  {}{}", h.actor, h.target, grouped(h.damage),
                       skill_text(h.skill), tags);
  }
  std::optional<std::string> operator()(const Periodic& p) const {
    return fmt::format("{}  {:>6} -> {:<6} {:>9}  {}", p.heal ? "iyileş" : "DoT   ", p.actor,
                       p.target, grouped(p.amount), skill_text(p.skill));
  }
  std::optional<std::string> operator()(const PlayerInfo& p) const {
    return fmt::format("oyuncu  {} '{}'{}", p.entity, p.name, p.self_ ? " (SEN)" : "");
  }
  std::optional<std::string> operator()(const Spawn& s) const {
    auto info = npc_info(s.npc);
    return fmt::format("doğdu   {} npc={} {} can={}/{}", s.entity, s.npc, info ? info->name : "",
                       s.hp, s.max_hp);
  }
  std::optional<std::string> operator()(const Death& d) const {
    return fmt::format("öldü    {}", d.entity);
  }
  // An exact non-template overload is preferred to this one, so it catches only the remaining
  // kinds.
  template <class T>
  std::optional<std::string> operator()(const T&) const {
    return std::nullopt;
  }
};

// A path as one shell word, so the printed command can be pasted as it stands.
std::string shell_word(const std::string& s) {
  const bool plain = !s.empty() && s.find_first_not_of(
                                       "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN"
                                       "OPQRSTUVWXYZ0123456789_/.,:+=@%-") == std::string::npos;
  if (plain) return s;
  std::string out = "'";
  // A quote cannot be escaped inside single quotes, so it closes them, adds an escaped quote and
  // opens them again: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

// Returns the exit status to end with when the rights could not be dropped, or nothing when the
// start may go on.
std::optional<int> drop_elevated_start() {
  RightsDrop d = drop_to_desktop_user();
  if (d.error.empty()) return std::nullopt;
  // Not to the log: a file made now would still be root's.
  const std::string line = t("st_admin_drop", {{"error", d.error}}) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 1;
}

// Tries to start the program again with admin rights. Every outcome but RAN is logged with the
// program's path, quoted for the shell; if the path is unknown, the bare name stands in.
void relaunch_as_admin(const std::vector<std::string>& args, const LogFn& log) {
  Relaunch r = relaunch_elevated(args);
  if (r.kind == Relaunch::RAN) return;
  std::string exe = executable_path().string();
  const std::string path = shell_word(exe.empty() ? "vantrel" : exe);
  switch (r.kind) {
    case Relaunch::NO_HELPER:
      log(t("st_admin_no_helper", {{"path", path}}));
      break;
    case Relaunch::REFUSED:
      log(t("st_admin_refused", {{"path", path}}));
      break;
    case Relaunch::RELAUNCHED:
      log(t("st_admin_relaunched", {{"path", path}}));
      break;
    default:
      log(t("st_admin_failed",
            {{"why", r.error.empty() ? "pkexec: " + std::to_string(r.code) : r.error},
             {"path", path}}));
  }
}

std::optional<std::string> describe(const Event& e) { return std::visit(Describer{}, e); }

std::string recording_name(double unix_time) {
  return local_time(unix_time, "%Y%m%d_%H%M%S") + ".pcap";
}

// Cuts the last five characters unchecked, so the name has to end in ".pcap" as recording_name
// makes it: x.pcap gives x.isaret.txt.
std::string marker_path(const std::string& recording) {
  return recording.substr(0, recording.size() - 5) + ".isaret.txt";
}

std::unique_ptr<PcapWriter> open_recording(const std::filesystem::path& dir, const LogFn& log,
                                           std::shared_ptr<Clock> clock, std::string* made) {
  auto folder = dir / "kayitlar";
  std::error_code ec;
  // The error code only keeps this from throwing; it is not looked at, as a missing folder shows
  // when the file is opened below.
  std::filesystem::create_directories(folder, ec);
  auto path = (folder / recording_name(clock->wall())).string();
  try {
    auto recorder = std::make_unique<PcapWriter>(path);
    log("Kayıt: " + path);
    // Set only once the file is open. After a failure it stays untouched and the null result means
    // the run goes on without a recording.
    if (made) *made = path;
    return recorder;
  } catch (const CaptureFileError& e) {
    log(std::string("Kayıt açılamadı: ") + e.what());
    return nullptr;
  }
}

// Returns nothing when the process is to end, with `status` as its exit code. The rights are
// dropped before the logger is made, so that the log file does not end up owned by root.
std::optional<LiveStart> start_live(const std::vector<std::string>& args, int& status) {
  if (auto end = drop_elevated_start()) {
    status = *end;
    return std::nullopt;
  }
  LiveStart s;
  s.dir = program_dir();
  s.clock = real_clock();
  s.log = make_logger((s.dir / "vantrel.log").string(), s.clock);
  s.log(data_dir_line());
  if (!is_admin()) {
    relaunch_as_admin(args, s.log);
    status = 0;
    return std::nullopt;
  }
  return s;
}

namespace {

// The firewall rule first, then the recording when asked for; `path` receives its path.
std::unique_ptr<PcapWriter> prepare_capture(const LiveStart& s, const Options& o,
                                            std::string* path) {
  ensure_firewall(s.log);
  return o.record ? open_recording(s.dir, s.log, s.clock, path) : nullptr;
}

LiveSources live_sources(std::shared_ptr<Clock> clock) {
  LiveSources sources;
  sources.clock = std::move(clock);
  return sources;
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here.
// recording_path_ has to come before recorder_, whose initialiser writes to it, and recorder_
// before capture_, which takes its pointer.
LiveSession::LiveSession(const LiveStart& start, const Options& o, Tap tap)
    : log_(start.log),
      recorder_(prepare_capture(start, o, &recording_path_)),
      hub_(start.dir, log_, /*live=*/true, !o.silent, start.clock),
      tap_(std::move(tap)),
      capture_(
          [this](const Event& e, double ts) {
            hub_.on_event(e, ts);
            if (tap_) tap_(e, ts);
          },
          recorder_.get(), log_,
          [this](const FlowKey& k, double ts, bool data, bool lost) {
            hub_.on_segment(k, ts, data, lost);
          },
          live_sources(start.clock)) {
  // Errors nobody caught, in any thread of the run, reach the error reports.
  hub_.crash().install();
  hub_.set_traffic_source([this] {
    return TrafficCounters{capture_.rx_bytes(), capture_.game_bytes()};
  });
}

// The hub's tick reads the capture's counters: it stops before the capture goes.
LiveSession::~LiveSession() { hub_.stop(); }

// Empty both when no recording was asked for and when its file could not be opened.
std::optional<std::string> LiveSession::recording() const {
  if (!recorder_) return std::nullopt;
  return recording_path_;
}

void LiveSession::start() {
  capture_.start();
  hub_.start();
  log_("Vantrel başladı");
}

// The recorder closes only after the capture that writes to it has stopped, and the counters are
// read after that, so the logged line has the final numbers.
void LiveSession::finish() {
  hub_.stop();
  capture_.stop();
  if (recorder_) recorder_->close();
  log_(fmt::format("Kapandı. paket={} kaçan={} çerçeve={}", capture_.received(), capture_.dropped(),
                   format_counters(capture_.pipeline().stats())));
}

// Runs until interrupted and returns 0, or returns the status from start_live when that ends the
// start.
int console_mode(const Options& o, const std::vector<std::string>& args) {
  int status = 0;
  auto live = start_live(args, status);
  if (!live) return status;
  const LogFn& log = live->log;
  // The interrupt is taken by this thread alone, in the loop below, so no other thread is cut
  // off in the middle of its work.
  StopRequests stop_requests;

  LiveSession session(*live, o, [](const Event& e, double ts) {
    if (auto line = describe(e)) write_out(local_time(ts, "%H:%M:%S") + " " + *line + "\n");
  });
  // Read, never written here: the privacy switches of the online features hold in this mode too.
  Settings settings(live->dir / "ayarlar.json", nullptr, log);
  session.hub().crash().bind(settings.root());
  session.hub().share().bind(settings.root());
  session.start();
  // No window to ask in: every mark is written at once, unanswered.
  std::unique_ptr<MarkerHotkey> marker;
  if (session.recording())
    marker = std::make_unique<MarkerHotkey>(marker_path(*session.recording()),
                                            MarkerHotkey::MarkFn{}, log);

  std::optional<std::string> shown;
  // Each wait lasts up to two seconds. The status is logged only when it changes, and `shown`
  // starts empty so that the first one is logged too.
  while (!stop_requests.wait(2.0)) {
    std::string current = session.capture().status();
    if (current != shown) {
      log(current);
      shown = current;
    }
  }
  session.finish();
  return 0;
}

}  // namespace vantrel
