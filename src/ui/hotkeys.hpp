#pragma once
// Global hotkeys for the overlay's actions (lock, hide, reset, result card): the combination
// texts the user writes ("Ctrl+Alt+L"), and the service that holds them system-wide on its own
// thread "kisayollar" and hands each press to a callback.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/desktop.hpp"
#include "shell/log.hpp"
#include "shell/settings.hpp"

namespace vantrel {

struct Combo {
  uint32_t mods = 0;  // MOD_ALT, MOD_CONTROL, MOD_SHIFT
  uint32_t vk = 0;    // virtual-key code
  bool operator==(const Combo&) const = default;
};

// A combination text: parts joined by "+", spaces ignored, case ignored; "ctrl", "alt", "shift",
// then a letter, a digit or F1 to F24 (the last key named counts). Nothing unless it names at
// least one modifier and a key, and every part is one of those.
std::optional<Combo> parse(std::string_view text);

// Action name to combination text, in order.
using Bindings = std::vector<std::pair<std::string, std::string>>;

inline const Bindings DEFAULTS = {
    {"lock", "Ctrl+Alt+L"},
    {"hide", "Ctrl+Alt+H"},
    {"reset", "Ctrl+Alt+R"},
    {"card", "Ctrl+Alt+K"},
};

// DEFAULTS with the setting `hotkeys` (action to combination text) laid over them, in the order
// of DEFAULTS, extra actions of the setting after them. Members that are not texts are ignored.
Bindings merged_bindings(const Json& setting);

// The log's words for a desktop without global keys.
std::string no_desktop_log_text(NoDesktop why, const std::string& display);
// The same as a text key with its argument, for the windows.
std::string no_desktop_text(NoDesktop why, const std::string& display);

inline constexpr int FIRST_HOTKEY_ID = 10;

class Hotkeys {
 public:
  using Callback = std::function<void(const std::string& action)>;

  // Starts the thread that registers every binding and then waits for presses; `callback` runs
  // on that thread with the action's name.
  Hotkeys(Bindings bindings, Callback callback, LogFn log,
          KeyGrabberOpener open = open_key_grabber);
  ~Hotkeys();
  Hotkeys(const Hotkeys&) = delete;
  Hotkeys& operator=(const Hotkeys&) = delete;

  // Ends the service and releases its keys; also before it has finished registering.
  void stop();

  // Waits until registration is over, at most `seconds`; true when it is.
  bool wait_ready(double seconds) const;
  bool ready() const;

  // After ready: action to combination text of each binding that was registered, in binding
  // order; the combination texts that did not parse or register; why nothing could be
  // registered at all, when the desktop has no global keys.
  Bindings ok() const;
  std::vector<std::string> failed() const;
  std::optional<NoDesktop> unavailable() const;
  std::string unavailable_text() const;
  // The combination text of a registered action.
  std::optional<std::string> key_of(std::string_view action) const;

 private:
  void run_(std::stop_token stop);
  void set_ready_();

  const Bindings bindings_;
  const Callback callback_;
  const LogFn log_;
  const KeyGrabberOpener open_;

  mutable std::mutex mu_;
  mutable std::condition_variable ready_cv_;
  bool ready_ = false;
  Bindings ok_;
  std::vector<std::string> failed_;
  std::optional<NoDesktop> unavailable_;
  std::string display_;

  std::jthread thread_;  // last: ends before the rest goes
};

}  // namespace vantrel
