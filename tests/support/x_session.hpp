#pragma once
// A test's own client of the X server: presses keys and clicks through the server's test
// extension (the input arrives as if from the keyboard and mouse), makes windows that record the
// clicks they get, and holds keys as another program would. For tests that run inside Xvfb.

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/shape.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.hpp"

namespace vantrel::test {

inline constexpr xcb_keysym_t XK_CONTROL_L = 0xffe3;
inline constexpr xcb_keysym_t XK_SHIFT_L = 0xffe1;
inline constexpr xcb_keysym_t XK_ALT_L = 0xffe9;
inline constexpr xcb_keysym_t XK_NUM_LOCK = 0xff7f;
inline constexpr xcb_keysym_t XK_CAPS_LOCK = 0xffe5;
inline constexpr xcb_keysym_t XK_RETURN = 0xff0d;
inline constexpr xcb_keysym_t XK_F1 = 0xffbe;

class XSession {
 public:
  XSession() : c_(xcb_connect(nullptr, nullptr)) {
    if (ok()) {
      screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
      syms_ = xcb_key_symbols_alloc(c_);
    }
  }
  ~XSession() {
    if (syms_) xcb_key_symbols_free(syms_);
    xcb_disconnect(c_);
  }
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool ok() const { return xcb_connection_has_error(c_) == 0; }
  xcb_connection_t* c() const { return c_; }
  xcb_window_t root() const { return screen_->root; }

  xcb_keycode_t code(xcb_keysym_t sym) const {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms_, sym);
    xcb_keycode_t out = codes ? codes[0] : 0;
    std::free(codes);
    return out;
  }
  // Presses the keys in order and lets them go in reverse, as fingers do.
  void chord(std::initializer_list<xcb_keysym_t> syms) {
    std::vector<xcb_keycode_t> codes;
    for (xcb_keysym_t s : syms) codes.push_back(code(s));
    for (xcb_keycode_t k : codes) fake(XCB_KEY_PRESS, k);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) fake(XCB_KEY_RELEASE, *it);
    sync();
    // The server stamps input in milliseconds, and a release and a press with one stamp are the
    // keyboard's own repeat: a hand never presses again within the same millisecond.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  // The same, the last key held long enough for the keyboard's own repeat to set in.
  void hold_chord(std::initializer_list<xcb_keysym_t> syms, int ms) {
    std::vector<xcb_keycode_t> codes;
    for (xcb_keysym_t s : syms) codes.push_back(code(s));
    for (xcb_keycode_t k : codes) fake(XCB_KEY_PRESS, k);
    sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) fake(XCB_KEY_RELEASE, *it);
    sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  // Ctrl (+ Alt / Shift) and a letter.
  void ctrl_alt(char letter) { chord({XK_CONTROL_L, XK_ALT_L, xcb_keysym_t(letter)}); }
  void ctrl_shift(char letter) { chord({XK_CONTROL_L, XK_SHIFT_L, xcb_keysym_t(letter)}); }
  void type(const std::string& lower_letters) {
    for (char ch : lower_letters) chord({xcb_keysym_t(ch)});
  }
  // The pointer to a screen point and a click there (left by default).
  void click(int x, int y, uint8_t button = 1) {
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root(), int16_t(x), int16_t(y),
                        0);
    sync();
    fake(XCB_BUTTON_PRESS, button);
    fake(XCB_BUTTON_RELEASE, button);
    sync();
  }

  // A plain window that records the button presses it gets.
  xcb_window_t window(int x, int y, int w, int h) {
    xcb_window_t win = xcb_generate_id(c_);
    const uint32_t values[] = {screen_->black_pixel,
                               XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_KEY_PRESS};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, win, root(), int16_t(x), int16_t(y), uint16_t(w),
                      uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_map_window(c_, win);
    sync();
    return win;
  }
  void focus(xcb_window_t w) {
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_PARENT, w, XCB_CURRENT_TIME);
    sync();
  }
  xcb_window_t focused() {
    auto r = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
    xcb_window_t w = r ? r->focus : xcb_window_t(XCB_WINDOW_NONE);
    std::free(r);
    return w;
  }
  // Holds a combination (X modifier mask, key symbol) as another program does; true when held.
  bool hold(uint16_t mods, xcb_keysym_t sym) {
    auto cookie = xcb_grab_key_checked(c_, 1, root(), mods, code(sym), XCB_GRAB_MODE_ASYNC,
                                       XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t* err = xcb_request_check(c_, cookie);
    std::free(err);
    return err == nullptr;
  }

  // Whether the server sends clicks on `w` to it: a window that lets them through has an empty
  // input shape. Ask this before clicking, as the toolkit applies a change after saying so.
  bool takes_clicks(xcb_window_t w) {
    auto r = xcb_shape_get_rectangles_reply(
        c_, xcb_shape_get_rectangles(c_, w, XCB_SHAPE_SK_INPUT), nullptr);
    const bool out = r && r->rectangles_len > 0;
    std::free(r);
    return out;
  }

  // The windows that got a key or button press (`type`) so far, with its key code or button.
  std::vector<std::pair<xcb_window_t, uint8_t>> got(uint8_t type) {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
      const uint8_t t = ev->response_type & 0x7f;
      if (t == XCB_BUTTON_PRESS || t == XCB_KEY_PRESS) {
        auto* b = reinterpret_cast<xcb_button_press_event_t*>(ev);
        events_.push_back({t, b->event, b->detail});
      }
      std::free(ev);
    }
    std::vector<std::pair<xcb_window_t, uint8_t>> out;
    for (const Event& e : events_)
      if (e.type == type) out.emplace_back(e.window, e.detail);
    return out;
  }

  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

 private:
  void fake(uint8_t type, uint8_t detail) {
    xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }

  struct Event {
    uint8_t type;
    xcb_window_t window;
    uint8_t detail;
  };
  xcb_connection_t* c_;
  std::vector<Event> events_;
  xcb_screen_t* screen_ = nullptr;
  xcb_key_symbols_t* syms_ = nullptr;
};

}  // namespace vantrel::test
