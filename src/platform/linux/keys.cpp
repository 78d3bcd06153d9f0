// Global key combinations as passive grabs on the X root window: the X server hands the grabbing
// client every press of the combination, whichever window has the focus. A grab names exact
// modifier states, so each combination is grabbed once per state of Num Lock and Caps Lock.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <array>
#include <cerrno>
#include <map>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/linux/x11.hpp"

namespace vantrel {

namespace {

// Key symbols of the X protocol's standard keyboard table.
constexpr xcb_keysym_t XK_F1 = 0xffbe;
constexpr xcb_keysym_t XK_NUM_LOCK = 0xff7f;
constexpr xcb_keysym_t XK_ALT_L = 0xffe9;
constexpr xcb_keysym_t XK_ALT_R = 0xffea;
constexpr xcb_keysym_t XK_META_L = 0xffe7;

// Letters map to the lower-case symbol, the one a key carries without Shift: 0x41 becomes 0x61.
// Function keys are consecutive in both tables, so VK_F1 + 4 gives 0xffc2. Other keys yield
// nothing, and grab then refuses them.
std::optional<xcb_keysym_t> keysym_of(uint32_t vk) {
  if (vk >= 'A' && vk <= 'Z') return vk - 'A' + 'a';
  if (vk >= '0' && vk <= '9') return vk;
  if (vk >= VK_F1 && vk <= VK_F24) return XK_F1 + (vk - VK_F1);
  return std::nullopt;
}

class XKeyGrabber : public KeyGrabber {
 public:
  explicit XKeyGrabber(x11::Display d) : d_(std::move(d)) {
    c_ = d_.c.get();
    syms_ = xcb_key_symbols_alloc(c_);
    // Neither end may block: the stop callback must not hang on a full pipe, and the draining read
    // must come to an end. Without a pipe next_press looks for a stop every 200 ms instead.
    if (::pipe2(wake_.data(), O_CLOEXEC | O_NONBLOCK) != 0) wake_ = {-1, -1};
    // Needs syms_, so it comes after the allocation, and before any grab, which relies on alt_ and
    // numlock_.
    read_modifiers_();
  }
  ~XKeyGrabber() override {
    for (const Grab& g : grabs_)
      for (uint16_t extra : lock_states_()) xcb_ungrab_key(c_, g.code, d_.root, g.mods | extra);
    xcb_flush(c_);
    if (syms_) xcb_key_symbols_free(syms_);
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
  }

  // All or nothing: the combination is held for every keycode and lock state, or for none.
  bool grab(int id, uint32_t mods, uint32_t vk) override {
    auto sym = keysym_of(vk);
    if (!sym || !syms_) return false;
    uint16_t xmods = 0;
    if (mods & MOD_CONTROL) xmods |= XCB_MOD_MASK_CONTROL;
    if (mods & MOD_SHIFT) xmods |= XCB_MOD_MASK_SHIFT;
    if (mods & MOD_ALT) xmods |= alt_;
    std::vector<xcb_keycode_t> codes;
    // One symbol can sit on several keys, so each of their codes is collected. The list ends with
    // XCB_NO_SYMBOL and is the caller's to free.
    if (xcb_keycode_t* found = xcb_key_symbols_get_keycode(syms_, *sym)) {
      for (xcb_keycode_t* k = found; *k != XCB_NO_SYMBOL; ++k) codes.push_back(*k);
      std::free(found);
    }
    if (codes.empty()) return false;
    // The server lets a client repeat its own grab without an error, so a duplicate has to be
    // caught here. Otherwise a later rollback could also release the earlier grab.
    for (const Grab& g : grabs_)
      for (xcb_keycode_t code : codes)
        if (g.code == code && g.mods == xmods) return false;

    std::vector<std::pair<xcb_keycode_t, uint16_t>> asked;
    std::vector<xcb_void_cookie_t> cookies;
    // Every request goes out before the first answer is awaited. With Num Lock known, a symbol on
    // one key makes four grabs.
    for (xcb_keycode_t code : codes)
      for (uint16_t extra : lock_states_()) {
        asked.emplace_back(code, xmods | extra);
        cookies.push_back(xcb_grab_key_checked(c_, 1, d_.root, xmods | extra, code,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
      }
    bool ok = true;
    for (auto cookie : cookies) {
      // BadAccess: another client holds this key with these modifiers.
      x11::Reply<xcb_generic_error_t> err(xcb_request_check(c_, cookie));
      // The loop goes on after a failure so that each cookie's error is collected.
      if (err) ok = false;
    }
    if (!ok) {
      // Ungrabbing touches only this client's own grabs, so the other program keeps its key.
      for (auto [code, m] : asked) xcb_ungrab_key(c_, code, d_.root, m);
      xcb_flush(c_);
      return false;
    }
    // Stored without the lock bits, because handle_ strips them from an event before comparing.
    for (xcb_keycode_t code : codes)
      grabs_.push_back({id, code, xmods, (mods & MOD_NOREPEAT) != 0});
    return true;
  }

  std::optional<int> next_press(std::stop_token stop) override {
    // Runs on the thread that requests the stop, or right here if that has already happened. The
    // byte stays in the pipe, so a stop arriving just before poll still wakes it.
    std::stop_callback wake(stop, [this] {
      if (wake_[1] >= 0) {
        ssize_t n = ::write(wake_[1], "x", 1);
        (void)n;  // a full pipe already wakes the wait
      }
    });
    for (;;) {
      // Emptied before sleeping: xcb may already have read events into its own queue, and poll on
      // the socket would not report those.
      while (x11::Reply<xcb_generic_event_t> ev{xcb_poll_for_event(c_)}) {
        if (auto id = handle_(ev.get())) return id;
      }
      if (stop.stop_requested() || xcb_connection_has_error(c_)) return std::nullopt;
      std::array<pollfd, 2> fds{{{xcb_get_file_descriptor(c_), POLLIN, 0}, {wake_[0], POLLIN, 0}}};
      // With the pipe the wait has no limit. Without it only the X socket is watched, and
      // fds[1].revents stays 0.
      if (::poll(fds.data(), wake_[0] >= 0 ? 2 : 1, wake_[0] >= 0 ? -1 : 200) < 0 && errno != EINTR)
        return std::nullopt;
      if (fds[1].revents & POLLIN) {
        char buf[16];
        while (::read(wake_[0], buf, sizeof buf) > 0) {
        }
      }
    }
  }

 private:
  struct Grab {
    int id;
    xcb_keycode_t code;
    uint16_t mods;
    bool norepeat;
  };

  // With Num Lock on 0x10 the states are 0, 0x02, 0x10 and 0x12. When its bit is unknown, the two
  // Caps Lock states remain.
  std::vector<uint16_t> lock_states_() const {
    std::vector<uint16_t> out{0, XCB_MOD_MASK_LOCK};
    if (numlock_) out.insert(out.end(), {numlock_, uint16_t(numlock_ | XCB_MOD_MASK_LOCK)});
    return out;
  }

  // Which modifier bits Num Lock and Alt sit on; keyboards differ.
  void read_modifiers_() {
    if (!syms_) return;
    x11::Reply<xcb_get_modifier_mapping_reply_t> map(
        xcb_get_modifier_mapping_reply(c_, xcb_get_modifier_mapping(c_), nullptr));
    if (!map) return;
    const int per = map->keycodes_per_modifier;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
    uint16_t meta = 0, alt = 0;
    for (int mod = 0; mod < 8; ++mod)
      for (int i = 0; i < per; ++i) {
        // The table has eight rows, one per modifier, each per codes wide: with per = 4 the second
        // key of modifier 3 is at 13. Unused places hold 0.
        const xcb_keycode_t code = codes[mod * per + i];
        if (code == 0) continue;
        for (int col = 0; col < 4; ++col) {
          xcb_keysym_t s = xcb_key_symbols_get_keysym(syms_, code, col);
          if (s == XK_NUM_LOCK) numlock_ = uint16_t(1u << mod);
          if ((s == XK_ALT_L || s == XK_ALT_R) && !alt) alt = uint16_t(1u << mod);
          if (s == XK_META_L && !meta) meta = uint16_t(1u << mod);
        }
      }
    // Alt wins over Meta; when neither is found alt_ keeps its default, XCB_MOD_MASK_1.
    if (alt || meta) alt_ = alt ? alt : meta;
  }

  std::optional<int> handle_(xcb_generic_event_t* ev) {
    // The top bit only marks events sent by another client, so it is left out of the type.
    const uint8_t type = ev->response_type & 0x7f;
    if (type == XCB_KEY_RELEASE) {
      auto* k = reinterpret_cast<xcb_key_release_event_t*>(ev);
      released_[k->detail] = k->time;
    } else if (type == XCB_KEY_PRESS) {
      auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
      // The keyboard's repeat sends this client a release and a press with one time stamp.
      auto r = released_.find(k->detail);
      // A release and a press both at 5000 are a repeat; a press at 5120 after that release is a
      // new one.
      const bool repeat = r != released_.end() && r->second == k->time;
      // The bits above the low eight are mouse buttons. With Num Lock on 0x10, Control pressed
      // under it arrives as 0x14 and is compared as 0x04.
      const uint16_t mods = k->state & 0xff & ~uint16_t(numlock_ | XCB_MOD_MASK_LOCK);
      for (const Grab& g : grabs_)
        if (g.code == k->detail && g.mods == mods && !(repeat && g.norepeat)) return g.id;
    } else if (type == XCB_MAPPING_NOTIFY) {
      xcb_refresh_keyboard_mapping(syms_, reinterpret_cast<xcb_mapping_notify_event_t*>(ev));
    }
    return std::nullopt;
  }

  x11::Display d_;
  xcb_connection_t* c_ = nullptr;
  xcb_key_symbols_t* syms_ = nullptr;
  std::array<int, 2> wake_{-1, -1};
  uint16_t numlock_ = 0;
  uint16_t alt_ = XCB_MOD_MASK_1;
  std::vector<Grab> grabs_;
  // Time of the last release seen for each keycode, kept to recognise repeats.
  std::map<xcb_keycode_t, xcb_timestamp_t> released_;
};

}  // namespace

KeyGrabberOpen open_key_grabber() {
  KeyGrabberOpen out;
  auto con = x11::connect();
  if (!con.display) {
    out.why = con.why;
    out.display = con.name;
    return out;
  }
  out.grabber = std::make_unique<XKeyGrabber>(std::move(*con.display));
  return out;
}

}  // namespace vantrel
