/*
 * Asks the X server which window and process are in front, brings a window forward and sounds a
 * tone. Each public function that needs X calls x11::connect for itself and keeps nothing between
 * calls. What the window manager publishes on the root window is asked first; direct focus and
 * stacking requests serve when no manager answers.
 */
#include <xcb/xcb.h>

#include <cstdlib>

#include "platform/desktop.hpp"
#include "platform/linux/x11.hpp"
#include "platform/platform.hpp"
#include "platform/sound.hpp"

namespace vantrel {

namespace {

// The window the window manager calls active, if one says so.
std::optional<xcb_window_t> net_active(xcb_connection_t* c, xcb_window_t root) {
  auto active = x11::card32(c, root, x11::atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
  // The property may exist and hold None while nothing is active, which counts the same as no
  // property.
  if (!active || *active == XCB_WINDOW_NONE) return std::nullopt;
  return *active;
}

// Viewable means the window and all its ancestors are mapped. A window that no longer exists gives
// no reply, so it ends as false too.
bool viewable(xcb_connection_t* c, xcb_window_t w) {
  x11::Reply<xcb_get_window_attributes_reply_t> a(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
  return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

}  // namespace

std::optional<int> foreground_pid() {
  auto con = x11::connect();
  if (!con.display) return std::nullopt;
  xcb_connection_t* c = con.display->c.get();
  auto active = net_active(c, con.display->root);
  if (!active) return std::nullopt;
  auto pid = x11::card32(c, *active, x11::atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL);
  // The value must fit a positive int: 0x80000000 would turn negative in the cast below.
  if (!pid || *pid == 0 || *pid > 0x7fffffff) return std::nullopt;
  return static_cast<int>(*pid);
}

std::optional<uint64_t> foreground_window() {
  auto con = x11::connect();
  if (!con.display) return std::nullopt;
  xcb_connection_t* c = con.display->c.get();
  if (auto active = net_active(c, con.display->root)) return *active;
  // Without a window manager the keyboard focus is the only "front" there is.
  x11::Reply<xcb_get_input_focus_reply_t> f(
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  // PointerRoot and None are special focus values rather than windows, and focus on the root means
  // no particular window is in front.
  if (!f || f->focus == XCB_INPUT_FOCUS_POINTER_ROOT || f->focus == XCB_WINDOW_NONE ||
      f->focus == con.display->root)
    return std::nullopt;
  return f->focus;
}

bool activate_window(uint64_t window) {
  auto con = x11::connect();
  // X window ids have 32 bits; without the upper bound 0x100000005 would be cut to 5 and name
  // another window.
  if (!con.display || window == 0 || window > UINT32_MAX) return false;
  xcb_connection_t* c = con.display->c.get();
  const xcb_window_t root = con.display->root;
  const auto w = static_cast<xcb_window_t>(window);
  // The server refuses focus to a window that is not viewable, so this is settled before either
  // way is tried.
  if (!viewable(c, w)) return false;
  const xcb_atom_t active = x11::atom(c, "_NET_ACTIVE_WINDOW");
  const bool wm =
      x11::card32(c, root, x11::atom(c, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW).has_value();
  if (wm && active != XCB_ATOM_NONE) {
    // Asked as a pager asks: window managers grant that over their focus-stealing prevention.
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = active;
    // The source indication: 2 stands for a pager, 1 for an ordinary application.
    ev.data.data32[0] = 2;
    ev.data.data32[1] = XCB_CURRENT_TIME;
    ev.data.data32[2] = net_active(c, root).value_or(XCB_WINDOW_NONE);
    auto cookie = xcb_send_event_checked(
        c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&ev));
    // Waits for the server's verdict. No error means the event was sent, not that the manager
    // acted on it.
    x11::Reply<xcb_generic_error_t> err(xcb_request_check(c, cookie));
    return !err;
  }
  const uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(c, w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  auto cookie = xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT, w, XCB_CURRENT_TIME);
  x11::Reply<xcb_generic_error_t> err(xcb_request_check(c, cookie));
  return !err;
}

namespace {

bool x_bell(int hz, int ms) {
  auto con = x11::connect();
  if (!con.display) return false;
  xcb_connection_t* c = con.display->c.get();
  x11::Reply<xcb_get_keyboard_control_reply_t> before(
      xcb_get_keyboard_control_reply(c, xcb_get_keyboard_control(c), nullptr));
  if (!before) return false;
  const uint32_t mask = XCB_KB_BELL_PITCH | XCB_KB_BELL_DURATION;
  // The server reads the values in the order of the mask bits, so pitch stands before duration.
  const uint32_t tone[] = {static_cast<uint32_t>(hz), static_cast<uint32_t>(ms)};
  xcb_change_keyboard_control(c, mask, tone);
  xcb_bell(c, 0);
  // The server rings with the values in force when it reaches the bell, so they go back at once.
  const uint32_t kept[] = {before->bell_pitch, before->bell_duration};
  xcb_change_keyboard_control(c, mask, kept);
  // The reply itself is not used: waiting for it makes sure the server has handled the requests
  // above before the connection is given up, and a null shows that it failed.
  x11::Reply<xcb_get_input_focus_reply_t> sync(
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return sync != nullptr;
}

}  // namespace

bool beep(int hz, int ms) { return x_bell(hz, ms) || play_tone(hz, ms / 1000.0).ok; }

}  // namespace vantrel
