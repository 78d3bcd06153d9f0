#pragma once
// The small part of the X11 protocol the desktop calls share: a connection to DISPLAY with its
// root window, atoms and 32-bit window properties.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop.hpp"

namespace vantrel::x11 {

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
struct Free {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Free>;

struct Display {
  std::unique_ptr<xcb_connection_t, Disconnect> c;
  xcb_window_t root = XCB_WINDOW_NONE;
  xcb_screen_t* screen = nullptr;  // owned by the connection
};

struct Connected {
  std::optional<Display> display;
  NoDesktop why = NoDesktop::no_display;  // when there is none
  std::string name;                       // DISPLAY, for `unreachable`
};

// A new connection to the X server named by DISPLAY.
Connected connect();

// The atom of `name`; XCB_ATOM_NONE when the server has none by that name.
xcb_atom_t atom(xcb_connection_t* c, const char* name);
// The first 32-bit value of a window property of the given type, if it has one.
std::optional<uint32_t> card32(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop,
                               xcb_atom_t type);

}  // namespace vantrel::x11
