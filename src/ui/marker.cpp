/*
 * Runs a thread that claims the first free key combination and turns each press into a numbered,
 * timestamped mark. The mark is offered to the callback first; unless that answers true, a line
 * with empty answers is appended to the file at once. Otherwise the line is left to a later call
 * of write(), possibly from another thread, so one mutex keeps writers apart and also guards the
 * key name.
 */
#include "ui/marker.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "platform/posix_io.hpp"
#include "platform/thread.hpp"

namespace vantrel {

namespace {

// One answer field: no tab or line break may split the line, and no edge white space stays.
std::string field(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  const char* space = " \t\n\r\f\v";
  // Input with nothing but white space gives an empty field. Otherwise a, tab, b with blanks
  // around it ends up as "a b".
  const size_t first = out.find_first_not_of(space);
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(space) - first + 1);
}

}  // namespace

std::string mark_clock(double ts) {
  std::time_t t = static_cast<std::time_t>(std::floor(ts));
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

std::string marker_line(double ts, int64_t number, const MarkAnswer& answer) {
  // Missing answers keep their tabs, so a line has seven columns either way: an unanswered mark is
  // its time, number and clock followed by four empty fields.
  return fmt::format("{:.3f}\t{}\t{}\t{}\t{}\t{}\t{}\n", ts, number, mark_clock(ts),
                     field(answer.kind), field(answer.item),
                     answer.quantity ? std::to_string(*answer.quantity) : std::string(),
                     field(answer.result));
}

MarkerHotkey::MarkerHotkey(std::string path, MarkFn on_mark, LogFn log, ReadyFn on_ready, Deps deps)
    : path_(std::move(path)),
      on_mark_(std::move(on_mark)),
      log_(std::move(log)),
      on_ready_(std::move(on_ready)),
      deps_(std::move(deps)) {
  // The defaults must be in place before the thread starts, since run_ and mark read deps_ without
  // a lock.
  if (!deps_.clock) deps_.clock = real_clock();
  if (!deps_.open) deps_.open = open_key_grabber;
  if (!deps_.beep) deps_.beep = [] { beep(MARK_BEEP_HZ, MARK_BEEP_MS); };
  thread_ = start_thread("isaret", log_, [this](std::stop_token stop) { run_(stop); });
}

MarkerHotkey::~MarkerHotkey() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

std::optional<std::string> MarkerHotkey::key_name() const {
  std::lock_guard lock(mu_);
  return key_name_;
}

void MarkerHotkey::mark() {
  const int64_t n = ++count_;
  const double ts = deps_.clock->wall();
  deps_.beep();
  if (on_mark_ && on_mark_(n, ts)) return;
  write(ts, n);
}

void MarkerHotkey::write(double ts, int64_t number, const MarkAnswer& answer) {
  const std::string line = marker_line(ts, number, answer);
  std::lock_guard lock(mu_);
  // Opened for each line and closed again, so the file is whole whenever the program ends.
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    // One write of the whole line: an append that lands in one piece.
    ssize_t n = ::write(fd, line.data(), line.size());
    // A short write sets no errno, so it is reported as a full disk; a failing close counts only
    // when nothing failed before it.
    if (n != static_cast<ssize_t>(line.size())) error = n < 0 ? errno : ENOSPC;
    if (::close(fd) != 0 && !error) error = errno;
  }
  if (error && log_) log_(std::string("İşaret yazılamadı: ") + std::strerror(error));
}

void MarkerHotkey::run_(std::stop_token stop) {
  KeyGrabberOpen opened = deps_.open();
  if (!opened.grabber) {
    if (log_)
      log_("İşaret kısayolu kullanılamıyor: " + no_desktop_log_text(opened.why, opened.display));
    return;
  }
  std::string name;
  for (const auto& [text, combo] : CANDIDATES) {
    if (opened.grabber->grab(1, combo.mods | MOD_NOREPEAT, combo.vk)) {
      name = text;
      break;
    }
  }
  if (name.empty()) {
    if (log_) log_("İşaret kısayolu alınamadı: hepsi başka programlarda kullanılıyor");
    return;
  }
  {
    std::lock_guard lock(mu_);
    key_name_ = name;
  }
  if (log_) log_("İşaret kısayolu hazır: " + name);
  // Called after the lock is released, so the callback may call key_name() without a deadlock.
  if (on_ready_) on_ready_(name);
  while (opened.grabber->next_press(stop)) mark();
}

}  // namespace vantrel
