#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/platform.hpp"

namespace vantrel {

namespace {

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
struct Free {
  void operator()(void* p) const { std::free(p); }
};

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name);
  std::unique_ptr<xcb_intern_atom_reply_t, Free> r(xcb_intern_atom_reply(c, cookie, nullptr));
  return r ? r->atom : XCB_ATOM_NONE;
}

// The first 32-bit value of a window property of the given type, if it has one.
std::optional<uint32_t> card32(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop,
                               xcb_atom_t type) {
  if (prop == XCB_ATOM_NONE) return std::nullopt;
  auto cookie = xcb_get_property(c, 0, w, prop, type, 0, 1);
  std::unique_ptr<xcb_get_property_reply_t, Free> r(xcb_get_property_reply(c, cookie, nullptr));
  if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) < 4) return std::nullopt;
  return *static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
}

}  // namespace

std::optional<int> foreground_pid() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return std::nullopt;
  int screen_no = 0;
  std::unique_ptr<xcb_connection_t, Disconnect> c(xcb_connect(nullptr, &screen_no));
  if (xcb_connection_has_error(c.get())) return std::nullopt;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
  for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return std::nullopt;
  auto active =
      card32(c.get(), it.data->root, atom(c.get(), "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
  if (!active || *active == XCB_WINDOW_NONE) return std::nullopt;
  auto pid = card32(c.get(), *active, atom(c.get(), "_NET_WM_PID"), XCB_ATOM_CARDINAL);
  if (!pid || *pid == 0 || *pid > 0x7fffffff) return std::nullopt;
  return static_cast<int>(*pid);
}

}  // namespace vantrel
