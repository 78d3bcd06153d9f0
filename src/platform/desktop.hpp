#pragma once
// The desktop's keyboard, windows and bell: what the global hotkeys, the capture marker and its
// dialog need while the game has the keyboard. Key combinations are named as the game's own
// platform numbers them (modifier bits and virtual-key codes), so a stored binding means the same
// everywhere. Without a desktop that can give them (no display, a Wayland session without X11)
// the calls say so; they never pretend.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace vantrel {

inline constexpr uint32_t MOD_ALT = 1;
inline constexpr uint32_t MOD_CONTROL = 2;
inline constexpr uint32_t MOD_SHIFT = 4;
// A held key fires once, not again with the keyboard's repeat.
inline constexpr uint32_t MOD_NOREPEAT = 0x4000;
// Virtual-key codes: letters and digits are their upper-case ASCII codes; F1 to F24 follow on.
inline constexpr uint32_t VK_F1 = 112;
inline constexpr uint32_t VK_F24 = 135;

// System-wide key combinations, used from one thread: the one that grabs also waits for presses.
// The destructor releases every grab.
class KeyGrabber {
 public:
  virtual ~KeyGrabber() = default;
  // Takes the combination under `id`, whatever the Num Lock and Caps Lock states are. False when
  // another program (or another id here) holds it, or no key of this keyboard makes it.
  virtual bool grab(int id, uint32_t mods, uint32_t vk) = 0;
  // The id of the next press of a grabbed combination; nothing once `stop` is requested or the
  // desktop's connection is gone.
  virtual std::optional<int> next_press(std::stop_token stop) = 0;
};

// Why the desktop gives no keyboard or windows.
enum class NoDesktop {
  no_display,    // neither an X display nor a Wayland session
  wayland_only,  // a Wayland session without X11 (no XWayland): it has no global key grabs
  unreachable,   // DISPLAY is set, but its X server does not answer
};

struct KeyGrabberOpen {
  std::unique_ptr<KeyGrabber> grabber;  // null: unavailable, and `why` says why
  NoDesktop why = NoDesktop::no_display;
  std::string display;  // the display tried, for `unreachable`
};

// A grabber on its own connection to the desktop.
KeyGrabberOpen open_key_grabber();
using KeyGrabberOpener = std::function<KeyGrabberOpen()>;

// The desktop's active window (the window manager's, else the one with the keyboard focus);
// nothing without a display or when no window has it.
std::optional<uint64_t> foreground_window();
// Brings a window to the front and gives it the keyboard, although another program has it.
// False when the desktop refused or has no such window.
bool activate_window(uint64_t window);

// A short tone: the desktop's bell at that pitch and length (the bell's own settings are put
// back at once), or, without an X display, that tone through the sound player (returning when it
// has ended). False when there is neither.
bool beep(int hz, int ms);

}  // namespace vantrel
