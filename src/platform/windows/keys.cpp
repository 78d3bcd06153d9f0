// Global key combinations through RegisterHotKey: the system posts every press of a registered
// combination to the registering thread's message queue, whichever window has the keyboard.

// Before the system's headers: they name the key constants of this header as macros (with the
// same values).
// clang-format off
#include "platform/desktop.hpp"

#include <windows.h>
// clang-format on

#include <vector>

namespace vantrel {

namespace {

constexpr DWORD WAIT_SLICE_MS = 100;

class HotKeyGrabber final : public KeyGrabber {
 public:
  ~HotKeyGrabber() override {
    for (int id : ids_) UnregisterHotKey(nullptr, id);
  }

  bool grab(int id, uint32_t mods, uint32_t vk) override {
    if (!RegisterHotKey(nullptr, id, mods, vk)) return false;
    ids_.push_back(id);
    return true;
  }

  std::optional<int> next_press(std::stop_token stop) override {
    while (!stop.stop_requested()) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, WM_HOTKEY, WM_HOTKEY, PM_REMOVE)) {
        return static_cast<int>(msg.wParam);
      }
      MsgWaitForMultipleObjects(0, nullptr, FALSE, WAIT_SLICE_MS, QS_HOTKEY);
    }
    return std::nullopt;
  }

 private:
  std::vector<int> ids_;
};

}  // namespace

KeyGrabberOpen open_key_grabber() {
  KeyGrabberOpen out;
  out.grabber = std::make_unique<HotKeyGrabber>();
  return out;
}

}  // namespace vantrel
