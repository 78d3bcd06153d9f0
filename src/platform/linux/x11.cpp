/*
 * Opens the X connection and answers small queries over it, each a request followed by a blocking
 * wait for its reply. `connect` reports failure through `why` and leaves `display` empty.
 */
#include "platform/linux/x11.hpp"

#include <cstring>

namespace vantrel::x11 {

Connected connect() {
  Connected out;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    out.why = wayland && *wayland ? NoDesktop::wayland_only : NoDesktop::no_display;
    return out;
  }
  out.name = display;
  int screen_no = 0;
  std::unique_ptr<xcb_connection_t, Disconnect> c(xcb_connect(nullptr, &screen_no));
  // xcb_connect returns an object even on failure, so the error check decides, and `c` still
  // releases it.
  if (xcb_connection_has_error(c.get())) {
    out.why = NoDesktop::unreachable;
    return out;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
  // With DISPLAY ":0.1", screen_no is 1 and one step reaches the second screen.
  for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    out.why = NoDesktop::unreachable;
    return out;
  }
  out.display = Display{std::move(c), it.data->root, it.data};
  return out;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  // The 1 means only-if-exists: an unknown name yields XCB_ATOM_NONE, which `card32` turns into
  // nothing.
  auto cookie = xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name);
  Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, cookie, nullptr));
  return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::optional<uint32_t> card32(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop,
                               xcb_atom_t type) {
  if (prop == XCB_ATOM_NONE) return std::nullopt;
  auto cookie = xcb_get_property(c, 0, w, prop, type, 0, 1);
  Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, cookie, nullptr));
  // A missing property or another type fails here, before the value is read.
  if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) < 4) return std::nullopt;
  return *static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
}

}  // namespace vantrel::x11
