/*
 * Turns combination texts into modifier bits and key codes, lays the user's setting over the
 * default bindings, and runs the thread that grabs the keys and passes presses on. The constructor
 * starts that thread; it opens the grabber, tries each binding, publishes the results under the
 * mutex, marks itself ready and then waits for presses until stop. The getters read the published
 * results under the same mutex, so they mean something only once ready is true.
 */
#include "ui/hotkeys.hpp"

#include <chrono>

#include "platform/thread.hpp"
#include "shell/i18n.hpp"
#include "shell/json.hpp"

namespace vantrel {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<Combo> parse(std::string_view text) {
  std::string s;
  for (char c : text)
    if (c != ' ') s += c;
  Combo out;
  bool key = false;
  size_t at = 0;
  for (;;) {
    const size_t plus = s.find('+', at);
    // A trailing "+" leaves an empty last part, which matches no branch below, so "Ctrl+" gives
    // nothing.
    const std::string part = lowered(s.substr(at, plus == std::string::npos ? plus : plus - at));
    if (part == "ctrl") {
      out.mods |= MOD_CONTROL;
    } else if (part == "alt") {
      out.mods |= MOD_ALT;
    } else if (part == "shift") {
      out.mods |= MOD_SHIFT;
    } else if (part.size() == 1 && ((part[0] >= 'a' && part[0] <= 'z') || ascii_digit(part[0]))) {
      // Virtual-key codes of letters and digits equal their ASCII codes, letters in upper case:
      // "l" becomes 'L', 0x4C.
      out.vk = uint32_t(part[0] >= 'a' ? part[0] - 'a' + 'A' : part[0]);
      key = true;
    } else if (part.size() >= 2 && part[0] == 'f' &&
               part.find_first_not_of("0123456789", 1) == std::string::npos) {
      // Digits only, so the number is read without overflow once leading zeros are gone.
      const size_t first = part.find_first_not_of('0', 1);
      // "f05" leaves "5" and is F5; "f00" becomes "0" and "f100" has three digits, so both end as
      // 0 and are refused.
      const std::string digits = first == std::string::npos ? "0" : part.substr(first);
      const int n = digits.size() > 2 ? 0 : std::stoi(digits);
      if (n < 1 || n > 24) return std::nullopt;
      out.vk = VK_F1 + uint32_t(n - 1);
      key = true;
    } else {
      return std::nullopt;
    }
    if (plus == std::string::npos) break;
    at = plus + 1;
  }
  if (!key || out.mods == 0) return std::nullopt;
  return out;
}

Bindings merged_bindings(const Json& setting) {
  Bindings out = DEFAULTS;
  if (!setting.is_object()) return out;
  for (const auto& [action, combo] : setting.items()) {
    if (!combo.is_string()) continue;
    bool known = false;
    for (auto& [a, c] : out)
      if (a == action) {
        c = combo.get<std::string>();
        known = true;
      }
    // An action outside DEFAULTS is kept, whatever its text; a text that does not parse shows up
    // later in failed().
    if (!known) out.emplace_back(action, combo.get<std::string>());
  }
  return out;
}

std::string no_desktop_log_text(NoDesktop why, const std::string& display) {
  switch (why) {
    case NoDesktop::wayland_only:
      return "Wayland oturumunda X11 (XWayland) yok";
    case NoDesktop::unreachable:
      return display + " ekranına bağlanılamıyor";
    case NoDesktop::no_display:
      break;
  }
  return "ekran yok";
}

std::string no_desktop_text(NoDesktop why, const std::string& display) {
  switch (why) {
    case NoDesktop::wayland_only:
      return t("hk_why_wayland");
    case NoDesktop::unreachable:
      return t("hk_why_unreachable", {{"d", display}});
    case NoDesktop::no_display:
      break;
  }
  return t("hk_why_no_display");
}

Hotkeys::Hotkeys(Bindings bindings, Callback callback, LogFn log, KeyGrabberOpener open)
    : bindings_(std::move(bindings)),
      callback_(std::move(callback)),
      log_(std::move(log)),
      open_(open ? std::move(open) : KeyGrabberOpener(open_key_grabber)) {
  // Started in the body, when the members that run_ uses are already built.
  thread_ = start_thread("kisayollar", log_, [this](std::stop_token stop) { run_(stop); });
}

Hotkeys::~Hotkeys() { stop(); }

void Hotkeys::stop() {
  // The grabber wakes from its wait on the stop; a stop before it waits is seen after registering.
  if (thread_.joinable()) {
    // The join means the callback must not call stop: it runs on this very thread, which cannot
    // join itself.
    thread_.request_stop();
    thread_.join();
  }
  // Wakes anyone still in wait_ready even if the thread ended before reporting.
  set_ready_();
}

void Hotkeys::set_ready_() {
  {
    std::lock_guard lock(mu_);
    ready_ = true;
  }
  ready_cv_.notify_all();
}

bool Hotkeys::wait_ready(double seconds) const {
  std::unique_lock lock(mu_);
  // The predicate covers both a spurious wake and readiness that came before the wait began.
  return ready_cv_.wait_for(lock, std::chrono::duration<double>(seconds),
                            [this] { return ready_; });
}

bool Hotkeys::ready() const {
  std::lock_guard lock(mu_);
  return ready_;
}

Bindings Hotkeys::ok() const {
  std::lock_guard lock(mu_);
  return ok_;
}

std::vector<std::string> Hotkeys::failed() const {
  std::lock_guard lock(mu_);
  return failed_;
}

std::optional<NoDesktop> Hotkeys::unavailable() const {
  std::lock_guard lock(mu_);
  return unavailable_;
}

std::string Hotkeys::unavailable_text() const {
  std::lock_guard lock(mu_);
  if (!unavailable_) return {};
  return t("hk_unavailable", {{"why", no_desktop_text(*unavailable_, display_)}});
}

std::optional<std::string> Hotkeys::key_of(std::string_view action) const {
  std::lock_guard lock(mu_);
  for (const auto& [a, combo] : ok_)
    if (a == action) return combo;
  return std::nullopt;
}

void Hotkeys::run_(std::stop_token stop) {
  KeyGrabberOpen opened = open_();
  if (!opened.grabber) {
    {
      std::lock_guard lock(mu_);
      unavailable_ = opened.why;
      display_ = opened.display;
    }
    if (log_) log_("Kısayollar kullanılamıyor: " + no_desktop_log_text(opened.why, opened.display));
    set_ready_();
    return;
  }
  KeyGrabber& keys = *opened.grabber;
  std::vector<std::string> actions;  // by identifier, from FIRST_HOTKEY_ID on
  Bindings ok;
  std::vector<std::string> failed;
  int id = FIRST_HOTKEY_ID;
  for (const auto& [action, text] : bindings_) {
    // The identifier advances for a failed binding too, and its action is stored as well, so
    // identifier minus FIRST_HOTKEY_ID stays the index into `actions`: with the defaults, 12 is
    // index 2, "reset".
    const int this_id = id++;
    actions.push_back(action);
    auto combo = parse(text);
    // MOD_NOREPEAT asks for a single press while the keys are held down.
    if (combo && keys.grab(this_id, combo->mods | MOD_NOREPEAT, combo->vk)) {
      ok.emplace_back(action, text);
    } else {
      failed.push_back(text);
    }
  }
  if (!failed.empty() && log_) {
    std::string joined;
    for (const std::string& f : failed) joined += (joined.empty() ? "" : ", ") + f;
    log_("Kısayol alınamadı: " + joined);
  }
  {
    // Both lists are published before set_ready_, so a caller woken by wait_ready sees the final
    // result.
    std::lock_guard lock(mu_);
    ok_ = std::move(ok);
    failed_ = std::move(failed);
  }
  set_ready_();
  while (auto pressed = keys.next_press(stop)) {
    const size_t i = size_t(*pressed - FIRST_HOTKEY_ID);
    // An identifier below the first one would wrap to a huge index, and one past the end has no
    // action; both are skipped.
    if (*pressed < FIRST_HOTKEY_ID || i >= actions.size()) continue;
    try {
      if (callback_) callback_(actions[i]);
    } catch (...) {
      // A throwing callback costs only its own press; the loop goes on to the next.
      if (log_) log_("Kısayol hatası: " + describe_error(std::current_exception()));
    }
  }
  // The grabber's destructor releases every key.
}

}  // namespace vantrel
