#pragma once
// The capture marker: one system-wide key that, while a recording runs, marks the moment in the
// marker file beside the capture (".isaret.txt"), with a short beep, so that gathering, crafting
// and the like can be found in the recorded traffic later. Its thread is "isaret". With a mark
// callback the interface asks what was done and writes the line itself; without one (the console
// mode) every mark is written at once without answers.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/clock.hpp"
#include "platform/desktop.hpp"
#include "shell/log.hpp"
#include "ui/hotkeys.hpp"

namespace vantrel {

// Tried in this order; the first one no other program holds becomes the marker key.
inline const std::array<std::pair<std::string_view, Combo>, 4> CANDIDATES = {{
    {"Ctrl+Shift+M", {MOD_CONTROL | MOD_SHIFT, 'M'}},
    {"Ctrl+Alt+M", {MOD_CONTROL | MOD_ALT, 'M'}},
    {"Ctrl+Shift+F9", {MOD_CONTROL | MOD_SHIFT, 120}},
    {"Ctrl+F12", {MOD_CONTROL, 123}},
}};

inline constexpr int MARK_BEEP_HZ = 1200;
inline constexpr int MARK_BEEP_MS = 90;

// What the user said about a mark; every field may be empty.
struct MarkAnswer {
  std::string kind;  // "gather", "craft", "other"
  std::string item;
  std::optional<int64_t> quantity;
  std::string result;  // "ok", "great", "fail"
};

// One line of the marker file, newline included: the time with three decimals, the mark's
// number, its local clock time, then kind, item, quantity and result, tab-separated, with tabs
// and newlines in the answers turned into spaces and the answers trimmed.
std::string marker_line(double ts, int64_t number, const MarkAnswer& answer = {});
// The local time of a mark: hours, minutes and seconds, two digits each, joined by ":".
std::string mark_clock(double ts);

class MarkerHotkey {
 public:
  // Answers whether the interface will write the line (after asking); runs on the marker thread.
  using MarkFn = std::function<bool(int64_t number, double ts)>;
  using ReadyFn = std::function<void(const std::string& key)>;

  struct Deps {
    std::shared_ptr<Clock> clock;  // the real clock when empty
    KeyGrabberOpener open;         // the desktop's keys when empty
    std::function<void()> beep;    // the desktop's bell when empty
  };

  // Starts the thread "isaret": takes the first free candidate and marks on every press of it.
  MarkerHotkey(std::string path, MarkFn on_mark, LogFn log, ReadyFn on_ready = {}, Deps deps = {});
  ~MarkerHotkey();
  MarkerHotkey(const MarkerHotkey&) = delete;
  MarkerHotkey& operator=(const MarkerHotkey&) = delete;

  // One press: count it, beep, and either hand it to the mark callback or write it unanswered.
  void mark();
  // Appends one line to the marker file; a failure is logged and the mark is lost.
  void write(double ts, int64_t number, const MarkAnswer& answer = {});

  const std::string& path() const { return path_; }
  int64_t count() const { return count_; }
  // The registered combination's text, once registered.
  std::optional<std::string> key_name() const;

 private:
  void run_(std::stop_token stop);

  const std::string path_;
  const MarkFn on_mark_;
  const LogFn log_;
  const ReadyFn on_ready_;
  Deps deps_;
  std::atomic<int64_t> count_{0};
  mutable std::mutex mu_;  // the key's name, and one writer at a time
  std::optional<std::string> key_name_;
  std::jthread thread_;  // last: ends before the rest goes
};

}  // namespace vantrel
