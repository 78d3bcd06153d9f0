/*
 * Describes the settings pages as plain data (groups of rows with values, choices and buttons) and
 * carries out what the user does with them. A page is built afresh from the current settings
 * whenever it is asked for; its rows carry callbacks that write the setting, save and, where
 * needed, tell the host to apply it. Groups and sections without rows are hidden, which is how
 * switched-off features vanish. Slow work goes through background_(), which shows a waiting
 * message, runs the job on a worker and hands its text back through the host. Capturing a hotkey
 * is a small state machine around capture_for_: capture() starts it, and key() ends it or goes on
 * waiting.
 */
#include "ui/settings_model.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <tuple>

#include "combat/gamedata.hpp"
#include "online/service.hpp"
#include "shell/i18n.hpp"
#include "shell/text.hpp"
#include "shell/version.hpp"
#include "ui/hotkeys.hpp"

namespace vantrel {

namespace {

// An empty text does not count as digits, so an empty port stays text and is never handed to the
// number conversion.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string percent_of(int64_t value) {
  std::string s = "%";
  s += std::to_string(value);
  return s;
}

// Puts the sign in front: 0.92 becomes "%92".
std::string percent(double fraction) {
  return percent_of(static_cast<int64_t>(std::nearbyint(fraction * 100)));
}

// The text with its first letter in upper case (ASCII letters; others stay as they are).
std::string capitalised(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

// key() uses this to go on waiting while only a modifier is held down.
bool is_modifier(std::string_view name) {
  return name == "Control" || name == "Ctrl" || name == "Alt" || name == "Shift" ||
         name == "Meta" || name == "AltGr" || name == "Super";
}

// The flag at `path`, or `fallback` when any step is missing or of another type.
bool read_path(const Json& doc, const std::vector<std::string>& path, bool fallback) {
  // Walks down one key at a time, and the value at the end must be a real boolean: a stored 1 or
  // "true" gives the fallback.
  const Json* j = &doc;
  for (const auto& k : path) {
    if (!j->is_object()) return fallback;
    auto it = j->find(k);
    if (it == j->end()) return fallback;
    j = &*it;
  }
  return j->is_boolean() ? j->get<bool>() : fallback;
}

// Creates the objects on the way and replaces anything there that is not an object, so {"notify",
// "events", "death"} works on an empty document too. The path must have at least one key, since
// the last one is read without a check.
void write_path(Json& doc, const std::vector<std::string>& path, Json value) {
  Json* j = &doc;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    if (!j->is_object()) *j = Json::object();
    Json& next = (*j)[path[i]];
    if (!next.is_object()) next = Json::object();
    j = &next;
  }
  // Matters for a path of one key, where the loop does not run and the document itself may not be
  // an object yet.
  if (!j->is_object()) *j = Json::object();
  (*j)[path.back()] = std::move(value);
}

}  // namespace

// Falls back to the bare code when there is no text for it, and to "?" when there is no code, so
// the message is never blank for want of a translation.
std::string presence_error_text(const std::optional<std::string>& code) {
  const std::string c = code.value_or("?");
  const std::string key = "dc_err_" + c;
  return has_text(key) ? t(key) : c;
}

// Switches the setting on for the length of one update and then puts the old value back. The
// settings page calls it from a background job, not directly.
std::string test_presence(Hub& hub, SettingsSection discord) {
  Presence& p = hub.presence();
  const bool was_on = discord.value<bool>("enabled", false);
  discord.set("enabled", true);
  const bool ok = p.update(hub.zone_label(), t("dc_idle"), true);
  discord.set("enabled", was_on);
  // A presence that was off before the test must not stay open after it.
  if (!was_on) p.close();
  return ok ? t("dc_ok") : presence_error_text(p.error());
}

// Accepts a letter, a digit or a function key together with at least one modifier, so a plain F5
// is refused. The modifiers come out in a fixed order: Shift and Ctrl with "a" give
// "Ctrl+Shift+A".
std::optional<std::string> combo_text(const KeyPress& press) {
  std::string key = press.name;
  if (key.size() == 1) key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
  const bool letter_or_digit = key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]));
  // The length test separates the letter F from the keys F1, F2 and so on; a lone "F" is handled
  // as a letter.
  const bool function_key = key.size() > 1 && key[0] == 'F' && all_digits(key.substr(1));
  if (!(press.ctrl || press.alt || press.shift) || !(letter_or_digit || function_key))
    return std::nullopt;
  std::string text;
  if (press.ctrl) text += "Ctrl+";
  if (press.alt) text += "Alt+";
  if (press.shift) text += "Shift+";
  text += key;
  // F25 and beyond pass the shape but no desktop has them.
  if (!parse(text)) return std::nullopt;
  return text;
}

// On a tie the earlier entry of SCALES wins, because only a strictly smaller distance replaces it.
size_t nearest_scale(double scale) {
  size_t best = 0;
  for (size_t i = 1; i < SCALES.size(); ++i)
    if (std::abs(SCALES[i] - scale) < std::abs(SCALES[best] - scale)) best = i;
  return best;
}

// Turns a position along the slider, 0 to 1, into a value. With lo 0.5, hi 1.0 and step 0.05, a
// position of 0.33 gives 0.665, which is 13.3 steps, so 13 steps or 0.65. Steps are counted from
// zero, not from `lo`.
double slider_value(double f, double lo, double hi, double step) {
  f = std::clamp(f, 0.0, 1.0);
  double v = lo + f * (hi - lo);
  if (step > 0) v = std::nearbyint(v / step) * step;
  // Snapping can move the value just outside the range, so it is clamped again; min and max keep
  // that valid when `lo` is larger than `hi`.
  v = std::clamp(v, std::min(lo, hi), std::max(lo, hi));
  // Cuts to four decimals, which removes the noise of multiplying by a step such as 0.05.
  return std::nearbyint(v * 10000.0) / 10000.0;
}

SettingsModel::SettingsModel(Hub& hub, Settings& settings, SettingsHost& host,
                             SettingsFeatures features, std::string section)
    : hub_(hub), settings_(settings), host_(host), features_(features) {
  const std::vector<std::string> shown = sections();
  // An unknown section, or one hidden because its features are off, opens "general" instead.
  section_ = std::find(shown.begin(), shown.end(), section) != shown.end() ? section : "general";
}

SettingsModel::~SettingsModel() { *alive_ = false; }

// Builds the rows of each section to learn whether it has any, so the row builders also run for
// sections that are not open and must stay free of visible effects.
std::vector<std::string> SettingsModel::sections() {
  std::vector<std::string> out;
  for (const auto& s : SECTIONS) {
    const std::string id(s.id);
    const auto groups = groups_(id);
    if (std::any_of(groups.begin(), groups.end(), [](const auto& g) { return !g.rows.empty(); }))
      out.push_back(id);
  }
  return out;
}

// Leaving a section also drops its message and ends a hotkey capture; otherwise the next key press
// would still be taken as a binding.
void SettingsModel::go(const std::string& section) {
  const std::vector<std::string> shown = sections();
  if (std::find(shown.begin(), shown.end(), section) == shown.end()) return;
  section_ = section;
  msg_.clear();
  capture_for_.reset();
  host_.rebuild();
}

SettingsPage SettingsModel::page(const std::string& section) {
  SettingsPage p;
  p.id = section;
  p.title = t("st_" + section);
  p.subtitle = t("st_" + section + "_sub");
  // The builders may add groups without checking whether a feature gave them any rows; the empty
  // ones fall away here.
  for (auto& g : groups_(section))
    if (!g.rows.empty()) p.groups.push_back(std::move(g));
  return p;
}

// Returns a copy, because the page it is found on is built for this call and gone afterwards.
std::optional<SettingsRow> SettingsModel::row(const std::string& id) {
  for (auto& g : page().groups)
    for (auto& r : g.rows)
      if (r.id == id) return r;
  return std::nullopt;
}

// Unknown ids and rows without a setter, such as the hotkey rows, are ignored.
void SettingsModel::set(const std::string& id, const Json& value) {
  if (std::optional<SettingsRow> r = row(id); r && r->on_set) r->on_set(value);
}

void SettingsModel::press(const std::string& button) {
  for (auto& g : page().groups)
    for (auto& r : g.rows)
      for (auto& b : r.buttons)
        if (b.id == button && b.on_press) return b.on_press();
}

std::vector<SettingsGroup> SettingsModel::groups_(const std::string& section) {
  if (section == "general") return general_();
  if (section == "sound") return sound_();
  if (section == "keys") return keys_();
  if (section == "privacy") return privacy_();
  if (section == "notify") return notify_();
  if (section == "account") return account_();
  if (section == "update") return update_();
  // An unknown name yields no groups, so sections() leaves it out.
  return {};
}

// --- row builders ----------------------------------------------------------------------------

void SettingsModel::saved_() { host_.save(); }

// For options kept in the hub's switches, which know their own defaults; set_switch_() and
// store_switch_() work on the settings and need a fallback. In all three a value that is not a
// boolean counts as off.
SettingsRow SettingsModel::opt_switch_(const std::string& key, std::string title,
                                       std::string desc) {
  SettingsRow r;
  r.id = key;
  r.title = std::move(title);
  r.desc = std::move(desc);
  r.value = hub_.switches().flag(key);
  r.on_set = [this, key](const Json& v) {
    hub_.switches().set(key, v.is_boolean() && v.get<bool>());
    saved_();
  };
  return r;
}

SettingsRow SettingsModel::set_switch_(const std::string& key, bool fallback, std::string title,
                                       std::string desc, std::function<void(bool)> then) {
  SettingsRow r;
  r.id = key;
  r.title = std::move(title);
  r.desc = std::move(desc);
  r.value = settings_.root().value<bool>(key, fallback);
  r.on_set = [this, key, then](const Json& v) {
    const bool on = v.is_boolean() && v.get<bool>();
    settings_.root().set(key, on);
    saved_();
    // Runs after the value is stored and saved, so the follow-up sees the new setting.
    if (then) then(on);
  };
  return r;
}

// For flags below the top level. The row's id is the path joined by dots: {"notify", "events",
// "death"} becomes "notify.events.death".
SettingsRow SettingsModel::store_switch_(std::vector<std::string> path, bool fallback,
                                         std::string title, std::string desc,
                                         std::function<void(bool)> then) {
  SettingsRow r;
  for (const auto& k : path) r.id += (r.id.empty() ? "" : ".") + k;
  r.title = std::move(title);
  r.desc = std::move(desc);
  r.value = settings_.read([&](const Json& doc) { return read_path(doc, path, fallback); });
  r.on_set = [this, path, then](const Json& v) {
    const bool on = v.is_boolean() && v.get<bool>();
    settings_.change([&](Json& doc) { write_path(doc, path, on); });
    saved_();
    if (then) then(on);
  };
  return r;
}

// The row's value is always text, whatever the store holds: a port stored as the number 4455 is
// shown as "4455". Stored values that are neither text nor number give the fallback.
SettingsRow SettingsModel::store_field_(const std::string& store, const std::string& key,
                                        Json fallback, std::string title, std::string desc,
                                        bool secret, int chars) {
  SettingsRow r;
  r.id = store + "." + key;
  r.kind = RowKind::FIELD;
  r.title = std::move(title);
  r.desc = std::move(desc);
  r.secret = secret;
  r.chars = chars;
  const Json v = settings_.section(store).read([&](const Json& s) -> Json {
    if (s.is_object())
      if (auto it = s.find(key); it != s.end() && (it->is_string() || it->is_number())) return *it;
    return fallback;
  });
  r.value = v.is_string() ? v.get<std::string>() : v.dump();
  r.on_set = [this, store, key](const Json& v) {
    std::string text = trimmed(v.is_string() ? v.get<std::string>() : v.dump());
    Json stored = text;
    // A port is a number; text that is not one is kept as typed, so nothing is lost.
    if (key == "port" && all_digits(text) && text.size() <= 9) stored = std::stoll(text);
    settings_.change([&](Json& doc) { write_path(doc, {store, key}, std::move(stored)); });
    saved_();
  };
  return r;
}

SettingsButton SettingsModel::button_(std::string id, std::string label,
                                      std::function<void()> press, bool primary) {
  return SettingsButton{std::move(id), std::move(label), primary, std::move(press)};
}

// --- sections --------------------------------------------------------------------------------

std::vector<SettingsGroup> SettingsModel::general_() {
  std::vector<SettingsGroup> out;
  SettingsGroup look{t("st_g_look"), {}};
  {
    SettingsRow r;
    r.id = "lang";
    r.kind = RowKind::CHOICE;
    r.title = t("m_language");
    r.value = lang();
    for (const auto& [code, name] : languages()) {
      // The index is taken before the choice is added, so it is the position the current language
      // is about to get.
      if (code == lang()) r.marked = r.choices.size();
      r.choices.push_back({std::string(name), std::string(code)});
    }
    r.on_set = [this](const Json& v) {
      if (!v.is_string()) return;
      host_.set_language(v.get<std::string>());
      host_.rebuild();
    };
    look.rows.push_back(std::move(r));
  }
  {
    SettingsRow r;
    r.id = "scale";
    r.kind = RowKind::CHOICE;
    r.title = t("m_scale");
    r.value = host_.scale();
    // The saved scale need not be one of the choices, so the closest one is marked.
    r.marked = nearest_scale(host_.scale());
    for (double s : SCALES) r.choices.push_back({percent(s), s});
    r.on_set = [this](const Json& v) {
      if (!v.is_number()) return;
      host_.set_scale(v.get<double>());
      host_.rebuild();
    };
    look.rows.push_back(std::move(r));
  }
  {
    SettingsRow r;
    r.id = "alpha";
    r.kind = RowKind::SLIDER;
    r.title = t("m_opacity");
    r.desc = t("st_opacity_d");
    r.lo = 0.5;
    r.hi = 1.0;
    r.step = 0.05;
    // The stored value is shown as it is, not snapped: the default of 0.92 lies between two steps
    // and reads "%92".
    const double a = settings_.root().value<double>("alpha", 0.92);
    r.value = a;
    r.format = percent;
    r.value_text = percent(a);
    r.on_set = [this](const Json& v) {
      if (!v.is_number()) return;
      // Clamped here as well, because set() can pass any number without going through the slider.
      host_.set_alpha(std::clamp(v.get<double>(), 0.5, 1.0));
    };
    look.rows.push_back(std::move(r));
  }
  look.rows.push_back(
      set_switch_("auto_fade", false, t("m_auto_fade"), t("st_auto_fade_d"), [this](bool on) {
        // Turning the option off while the window is faded would otherwise leave it faded.
        if (!on) host_.restore_alpha();
      }));
  out.push_back(std::move(look));

  SettingsGroup windows{t("st_g_windows"), {}};
  if (features_.minis) {
    for (const auto& [key, title, desc] :
         {std::tuple<const char*, const char*, const char*>{"timers", "m_win_timers", ""},
          {"buffs", "m_win_buffs", ""},
          {"fps", "m_win_fps", "st_fps_d"}}) {
      SettingsRow r;
      r.id = std::string("show_") + key;
      r.title = t(title);
      // An empty key means there is no description, and must not be looked up as a text.
      if (*desc) r.desc = t(desc);
      r.value = host_.mini_open(key);
      r.on_set = [this, k = std::string(key)](const Json& v) {
        // The host only offers a toggle, so the wanted state is compared first; setting the same
        // value twice would otherwise flip the window back.
        if ((v.is_boolean() && v.get<bool>()) != host_.mini_open(k)) host_.toggle_mini(k);
      };
      windows.rows.push_back(std::move(r));
    }
  }
  if (features_.death_window)
    windows.rows.push_back(opt_switch_("death_popup", t("m_death_popup")));
  if (features_.cards)
    windows.rows.push_back(opt_switch_("auto_card", t("m_auto_card"), t("st_auto_card_d")));
  out.push_back(std::move(windows));

  SettingsGroup lock{t("st_g_lock"), {}};
  {
    SettingsRow r;
    r.id = "locked";
    r.title = t("m_lock");
    r.desc = t("st_lock_d");
    r.value = host_.locked();
    r.on_set = [this](const Json& v) {
      // Again a toggle behind a switch: it is called only when the state really has to change.
      if ((v.is_boolean() && v.get<bool>()) != host_.locked()) host_.toggle_lock();
    };
    lock.rows.push_back(std::move(r));
  }
  lock.rows.push_back(set_switch_("clickthrough", true, t("m_clickthrough"), t("st_ct_d"),
                                  [this](bool) { host_.apply_clickthrough(); }));
  out.push_back(std::move(lock));
  return out;
}

std::vector<SettingsGroup> SettingsModel::sound_() {
  std::vector<SettingsGroup> out;
  if (features_.voice) {
    SettingsRow voice = opt_switch_("voice", t("m_voice"), t("st_voice_d"));
    // The test button sits on the switch's own row, so it disappears together with the voice
    // feature.
    voice.buttons.push_back(
        button_("test_voice", t("m_test_voice"), [this] { hub_.say(t("v_test")); }));
    out.push_back({"", {std::move(voice)}});
  }
  SettingsGroup alerts{t("st_g_alerts"), {}};
  alerts.rows.push_back(opt_switch_("boss_alerts", t("m_boss_alerts"), t("st_boss_d")));
  if (features_.event_alerts)
    alerts.rows.push_back(opt_switch_("event_alerts", t("m_event_alerts"), t("st_event_d")));
  if (features_.mechanics)
    alerts.rows.push_back(opt_switch_("mech_alerts", t("m_mech_alerts"), t("st_mech_d")));
  alerts.rows.push_back(opt_switch_("record_voice", t("m_record_voice")));
  alerts.rows.push_back(opt_switch_("under_attack", t("m_under_attack"), t("st_attack_d")));
  out.push_back(std::move(alerts));

  SettingsGroup hp{t("st_g_hp"), {}};
  hp.rows.push_back(opt_switch_("low_hp", t("m_low_hp")));
  {
    SettingsRow r;
    r.id = "low_hp_pct";
    r.kind = RowKind::SLIDER;
    r.title = t("st_hp_limit");
    r.desc = t("st_hp_limit_d");
    r.lo = 10;
    r.hi = 60;
    r.step = 5;
    const int64_t pct = hub_.switches().number("low_hp_pct");
    r.value = pct;
    r.format = [](double v) { return percent_of(static_cast<int64_t>(std::nearbyint(v))); };
    // Uses the row's own formatter, so the text at the start matches the one shown while dragging.
    r.value_text = r.format(static_cast<double>(pct));
    r.on_set = [this](const Json& v) {
      if (!v.is_number()) return;
      // Only the range is enforced here, not the step: 72 becomes 60, while 33 stays 33.
      const auto pct =
          static_cast<int64_t>(std::nearbyint(std::clamp(v.get<double>(), 10.0, 60.0)));
      hub_.switches().set("low_hp_pct", pct);
      saved_();
    };
    hp.rows.push_back(std::move(r));
  }
  out.push_back(std::move(hp));
  return out;
}

std::vector<SettingsGroup> SettingsModel::keys_() {
  std::vector<SettingsGroup> out;
  // Without rows the whole section is hidden.
  if (!features_.hotkeys) return out;
  const bool on = settings_.root().value<bool>("hotkeys_enabled", true);
  // The reason is asked for only while hotkeys are on; if there is one, it takes the place of the
  // usual description.
  const std::string why = on ? host_.hotkeys_unavailable() : std::string();
  out.push_back(
      {"",
       {set_switch_("hotkeys_enabled", true, t("m_hotkeys_on"), why.empty() ? t("st_keys_d") : why,
                    [this](bool) { host_.restart_hotkeys(); })}});
  SettingsGroup keys{t("m_hotkeys"), {}};
  const Bindings bindings = merged_bindings(settings_.section("hotkeys").get());
  const std::vector<std::string> failed = host_.failed_hotkeys();
  // DEFAULTS decides which actions are listed and in what order. The stored bindings only replace
  // the combination, so a stored action that is unknown here gets no row.
  for (const auto& [action, fallback] : DEFAULTS) {
    std::string combo = fallback;
    for (const auto& [a, c] : bindings)
      if (a == action) combo = c;
    SettingsRow r;
    r.id = "hotkey." + action;
    r.kind = RowKind::KEY;
    r.title = capitalised(t("hk_" + action));
    // Compared by text: a combination the host could not register gets the "taken" note on the row
    // that uses it.
    if (std::find(failed.begin(), failed.end(), combo) != failed.end())
      r.desc = t("m_hotkey_taken");
    // While an action waits for its key, its row shows the prompt instead of the combination;
    // `value` still holds the old one.
    r.capturing = capture_for_ == action;
    r.value = combo;
    r.value_text = r.capturing ? t("st_press") : combo;
    keys.rows.push_back(std::move(r));
  }
  SettingsRow reset;
  reset.id = "keys_reset";
  reset.kind = RowKind::BUTTONS;
  reset.buttons.push_back(button_("keys_reset", t("st_keys_reset"), [this] {
    // Erasing the whole object brings back the default of each action, since merged_bindings()
    // then has nothing stored to put over them.
    settings_.root().erase("hotkeys");
    saved_();
    host_.restart_hotkeys();
    show_(t("st_keys_reset_ok"));
    // show_() has rebuilt the page at once; this second rebuild comes after the restart has had
    // time to work and reads the failed hotkeys again. The weak pointer makes it do nothing if the
    // model is gone by then.
    host_.later(
        [this, alive = std::weak_ptr<bool>(alive_)] {
          if (alive.lock()) host_.rebuild();
        },
        HOTKEY_REBUILD_MS);
  }));
  keys.rows.push_back(std::move(reset));
  out.push_back(std::move(keys));
  return out;
}

std::vector<SettingsGroup> SettingsModel::privacy_() {
  SettingsGroup main{"", {}};
  if (features_.shared_timers) {
    // A server number of zero means it is not known yet, and the description says so.
    const std::string server =
        hub_.servers().server() ? server_name(hub_.servers().server()) : t("st_server_unknown");
    main.rows.push_back(
        set_switch_("share_bosses", true, t("m_share_bosses"), t("st_share_d", {{"s", server}})));
  }
  if (features_.crash_reports)
    main.rows.push_back(set_switch_("crash_reports", true, t("m_crash_reports"), t("st_crash_d")));
  if (features_.party)
    main.rows.push_back(store_switch_({"party", "enabled"}, false, t("m_party"), t("st_party_d")));
  SettingsGroup more{t("st_g_more"), {}};
  if (features_.feedback) {
    SettingsRow r;
    r.id = "feedback";
    r.kind = RowKind::BUTTONS;
    r.title = t("m_feedback");
    r.desc = t("st_feedback_d");
    r.buttons.push_back(
        button_("open_feedback", t("st_open"), [this] { host_.open_panel("feedback"); }));
    more.rows.push_back(std::move(r));
  }
  return {std::move(main), std::move(more)};
}

std::vector<SettingsGroup> SettingsModel::notify_() {
  std::vector<SettingsGroup> out;
  if (features_.notify) {
    out.push_back(
        {"Telegram",
         {store_field_("notify", "tg_token", "", t("nt_tg_token"), t("st_tg_token_d"), true, 0),
          store_field_("notify", "tg_chat", "", t("nt_tg_chat"), t("nt_find_help"), false, 16)}});
    out.push_back(
        {"Discord",
         {store_field_("notify", "dc_webhook", "", t("nt_dc"), t("st_dc_hook_d"), true, 0)}});
    SettingsGroup events{t("nt_events"), {}};
    // The second value is the state shown while nothing is stored: notices of deaths start off,
    // the others on.
    for (const auto& [key, fallback] : {std::pair<const char*, bool>{"boss_soon", true},
                                        {"boss_kill", true},
                                        {"record", true},
                                        {"death", false}})
      events.rows.push_back(
          store_switch_({"notify", "events", key}, fallback, t(std::string("nt_ev_") + key)));
    SettingsRow buttons;
    buttons.id = "notify.buttons";
    buttons.kind = RowKind::BUTTONS;
    buttons.buttons.push_back(button_("find_chat", t("nt_find_chat"), [this] {
      // Checked before the job starts, so a missing token gives its hint at once and no worker is
      // used.
      const std::string token = trimmed(settings_.section("notify").value("tg_token", ""));
      if (token.empty()) return show_(t("st_tg_need_token"));
      background_([this, token](std::stop_token) {
        std::optional<std::string> chat = hub_.notifier().telegram_find_chat(token);
        if (!chat) return t("nt_find_help");
        // The chat found is written from the worker; background_() then saves the settings and
        // rebuilds, which is when the field shows it.
        settings_.section("notify").set("tg_chat", *chat);
        return t("st_tg_found", {{"c", *chat}});
      });
    }));
    buttons.buttons.push_back(button_("notify_test", t("nt_test"), [this] {
      const SettingsSection n = settings_.section("notify");
      // Telegram counts as set up only with both a token and a chat. With neither that nor a
      // webhook there is nowhere to send, and the user is told so without a job.
      const bool telegram =
          !trimmed(n.value("tg_token", "")).empty() && !trimmed(n.value("tg_chat", "")).empty();
      if (!telegram && trimmed(n.value("dc_webhook", "")).empty()) return show_(t("nt_nothing"));
      background_([this](std::stop_token) {
        std::vector<std::string> ok, failed;
        for (const SendResult& r :
             hub_.notifier().send(std::nullopt, t("nt_test_msg"), std::nullopt, true)) {
          // Services are reported one by one, so one may succeed while another fails; the final
          // message then holds both parts, divided by two spaces. Failure texts are cut to 80
          // characters to keep it readable.
          if (r.ok)
            ok.push_back(r.name);
          else
            failed.push_back(r.name + ": " + first_chars(r.info, 80));
        }
        auto join = [](const std::vector<std::string>& v, const char* sep) {
          std::string s;
          // The separator goes in front of each entry but the first, so {"a", "b"} with ", " gives
          // "a, b".
          for (const auto& x : v) s += (s.empty() ? "" : sep) + x;
          return s;
        };
        std::string m;
        if (!ok.empty()) m = t("nt_sent", {{"who", join(ok, ", ")}});
        if (!failed.empty())
          m += (m.empty() ? "" : "  ") + t("nt_fail", {{"e", join(failed, "; ")}});
        return m;
      });
    }));
    events.rows.push_back(std::move(buttons));
    out.push_back(std::move(events));
  }

  SettingsGroup obs{t("ob_title"), {}};
  if (features_.obs_page) {
    SettingsRow r;
    r.id = "obs.copy";
    r.kind = RowKind::BUTTONS;
    r.title = t("m_obs");
    r.desc = t("st_obs_d2");
    r.buttons.push_back(button_("copy_obs", t("st_copy"), [this] { host_.copy_obs(); }));
    obs.rows.push_back(std::move(r));
  }
  if (features_.obs_clips) {
    obs.rows.push_back(store_switch_({"obs", "enabled"}, false, t("ob_enable"), t("ob_help")));
    obs.rows.push_back(store_switch_({"obs", "on_kill"}, true, t("ob_on_kill")));
    obs.rows.push_back(store_switch_({"obs", "on_record"}, true, t("ob_on_record")));
    obs.rows.push_back(store_field_("obs", "host", "127.0.0.1", "Host", "", false, 16));
    obs.rows.push_back(store_field_("obs", "port", 4455, "Port", "", false, 8));
    obs.rows.push_back(store_field_("obs", "password", "", t("ob_pass"), "", true, 16));
    SettingsRow test;
    test.id = "obs.test";
    test.kind = RowKind::BUTTONS;
    test.buttons.push_back(button_("obs_test", t("ob_test"), [this] {
      // Passes the stop token on, so the test can be told to end early.
      background_([this](std::stop_token stop) {
        const ClipResult r = hub_.clips().test(stop);
        return r.ok ? t("ob_ok", {{"i", r.info}}) : r.info;
      });
    }));
    obs.rows.push_back(std::move(test));
  }
  out.push_back(std::move(obs));

  if (features_.presence) {
    SettingsGroup dc{t("m_discord"), {}};
    dc.rows.push_back(store_switch_(
        {"discord", "enabled"}, false, t("dc_enable"), t("st_discord_d"), [this](bool on) {
          // Closing runs on a worker but not through background_(), because switching off should
          // not put a waiting message on the page. Switching on needs no extra step here.
          if (!on)
            workers_.spawn("discord-kapat", [this](std::stop_token) { hub_.presence().close(); });
        }));
    dc.rows.push_back(
        store_field_("discord", "client_id", "", t("dc_client"), t("st_dc_client_d"), false, 22));
    SettingsRow test;
    test.id = "discord.test";
    test.kind = RowKind::BUTTONS;
    test.buttons.push_back(button_("discord_test", t("dc_test"), [this] {
      background_(
          [this](std::stop_token) { return test_presence(hub_, settings_.section("discord")); });
    }));
    dc.rows.push_back(std::move(test));
    out.push_back(std::move(dc));
  }

  SettingsGroup more{t("st_g_more"), {}};
  if (features_.mechanics) {
    SettingsRow r;
    r.id = "mechanics";
    r.kind = RowKind::BUTTONS;
    r.title = t("m_mechanics");
    r.desc = t("st_mech2_d");
    r.buttons.push_back(
        button_("open_mechanics", t("st_open"), [this] { host_.open_panel("mechanics"); }));
    more.rows.push_back(std::move(r));
  }
  out.push_back(std::move(more));
  return out;
}

// --- capture, messages, background ----------------------------------------------------------

void SettingsModel::capture(const std::string& action) {
  // From here on key() receives the presses for this action. The rebuild makes its row show the
  // prompt.
  capture_for_ = action;
  msg_ = t("st_press_help");
  host_.rebuild();
}

// Returns true when the press was used up, which is the case for any press during a capture.
// Escape ends the capture, a modifier alone keeps waiting, and an unusable or occupied combination
// shows a message and leaves the capture open for another try.
bool SettingsModel::key(const KeyPress& press) {
  if (!capture_for_) return false;
  if (is_modifier(press.name)) return true;
  if (press.name == "Escape") {
    capture_for_.reset();
    msg_.clear();
    host_.rebuild();
    return true;
  }
  // combo_text() returns only texts that parse() accepts, which is why the result is dereferenced
  // below without a check.
  const std::optional<std::string> combo = combo_text(press);
  if (!combo) {
    show_(t("st_press_bad"));
    return true;
  }
  // One combination can only do one thing: a key already bound elsewhere is refused.
  const Combo wanted = *parse(*combo);
  const Bindings bindings = merged_bindings(settings_.section("hotkeys").get());
  for (const auto& [action, text] : bindings) {
    // The action being set is left out, so pressing its present combination again is not a
    // conflict with itself.
    if (action == *capture_for_) continue;
    // The parsed combinations are compared, not their spelling. A binding that cannot be parsed
    // cannot conflict.
    if (std::optional<Combo> c = parse(text); c && *c == wanted) {
      show_(t("st_key_conflict", {{"k", *combo}, {"a", t("hk_" + action)}}));
      return true;
    }
  }
  const std::string action = *capture_for_;
  settings_.change([&](Json& doc) { write_path(doc, {"hotkeys", action}, *combo); });
  // Cleared before the delayed rebuild, so that the row then shows the new combination and not the
  // prompt.
  capture_for_.reset();
  msg_ = t("st_key_saved", {{"k", *combo}});
  saved_();
  host_.restart_hotkeys();
  // The message set above is not shown through show_(); it waits for this rebuild, which comes
  // late enough to pick up whether the restarted hotkeys failed.
  host_.later(
      [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) host_.rebuild();
      },
      HOTKEY_REBUILD_MS);
  return true;
}

// Shows either the login form or the account with its ranking rows, depending on whether someone
// is logged in.
std::vector<SettingsGroup> SettingsModel::account_() {
  std::vector<SettingsGroup> out;
  if (!features_.account) return out;
  Account& account = hub_.account();
  // A button row without buttons serves as plain text: a title with a description below it.
  const auto text_row = [](std::string id, std::string title, std::string desc) {
    SettingsRow r;
    r.id = std::move(id);
    r.kind = RowKind::BUTTONS;
    r.title = std::move(title);
    r.desc = std::move(desc);
    return r;
  };
  if (!account.logged_in()) {
    // Filled once and then left alone, so a rebuild does not overwrite what the user has typed,
    // even when they have emptied the field. The address in the account data comes first, then the
    // one last used to sign in.
    if (!email_) {
      const Json data = account.data();
      std::string stored = data.is_object() ? data.value("email", std::string()) : std::string();
      if (stored.empty()) stored = settings_.root().value<std::string>("last_email", "");
      email_ = stored;
    }
    SettingsGroup form{t("st_acc_login"), {}};
    SettingsRow email;
    email.id = "account.email";
    email.kind = RowKind::FIELD;
    email.title = t("st_acc_email");
    email.value = *email_;
    email.chars = 22;
    email.on_set = [this](const Json& v) { email_ = v.is_string() ? v.get<std::string>() : ""; };
    form.rows.push_back(std::move(email));
    SettingsRow pw;
    pw.id = "account.password";
    pw.kind = RowKind::FIELD;
    pw.title = t("st_acc_pw");
    pw.value = password_;
    pw.secret = true;
    pw.chars = 22;
    // Kept in the model only; nothing here writes the password to the settings.
    pw.on_set = [this](const Json& v) { password_ = v.is_string() ? v.get<std::string>() : ""; };
    form.rows.push_back(std::move(pw));
    SettingsRow buttons = text_row("account.buttons", "", t("st_acc_why"));
    buttons.buttons.push_back(button_(
        "login", t("st_acc_login_btn"), [this] { sign_in_(); }, true));
    buttons.buttons.push_back(button_("register", t("st_acc_register"),
                                      [this] { host_.open_url(service_url("/kayit")); }));
    form.rows.push_back(std::move(buttons));
    out.push_back(std::move(form));
    return out;
  }

  const Json data = account.data();
  std::string name = data.value("name", std::string());
  if (name.empty()) name = "Orbisk";
  SettingsGroup who{"", {}};
  SettingsRow me = text_row("account.who", name, data.value("email", std::string()));
  me.buttons.push_back(button_("logout", t("st_acc_logout"), [this] {
    hub_.account().logout();
    saved_();
    host_.rebuild();
  }));
  who.rows.push_back(std::move(me));
  out.push_back(std::move(who));

  SettingsGroup rank{t("lb_title_short"), {}};
  rank.rows.push_back(set_switch_("ranking", false, t("st_rank"), t("st_rank_d")));
  const int64_t server = hub_.servers().server();
  const std::string character = hub_.my_char();
  // All three conditions must hold before the character is shown and its page offered; otherwise
  // the row carries the "unknown" text and has no button.
  const bool known = server != 0 && hub_.meter().me() && character != "Ben";
  SettingsRow chr =
      text_row("account.char", t("st_rank_char"),
               known ? character + " · " + server_name(server) : t("st_rank_char_unknown"));
  if (known)
    chr.buttons.push_back(button_("open_char", t("st_open"), [this, server, character] {
      host_.open_url(service_url("/k/" + std::to_string(server) + "/" + character));
    }));
  rank.rows.push_back(std::move(chr));
  if (const std::string last = account.last_result(); !last.empty())
    rank.rows.push_back(text_row("account.last", t("st_rank_last", {{"r", last}}), ""));
  SettingsRow links = text_row("account.links", "", "");
  links.buttons.push_back(
      button_("ranking_page", t("lb_title"), [this] { host_.open_url(service_url("/siralama")); }));
  links.buttons.push_back(button_("account_page", t("st_acc_site"),
                                  [this] { host_.open_url(service_url("/hesabim")); }));
  rank.rows.push_back(std::move(links));
  out.push_back(std::move(rank));
  return out;
}

void SettingsModel::sign_in_() {
  const std::string email = trimmed(email_.value_or(""));
  // Nothing happens until both fields are filled. The password is not trimmed, as spaces may
  // belong to it.
  if (email.empty() || password_.empty()) return;
  // Stored before the attempt, so the address is filled in next time even if the login fails.
  settings_.root().set("last_email", email);
  saved_();
  // Takes the password out of the model before background_() rebuilds the page, so the field comes
  // back empty and has to be typed again after a failure.
  std::string password = std::exchange(password_, {});
  background_([this, email, password = std::move(password)](std::stop_token) {
    const LoginResult r = hub_.account().login(email, password);
    if (r.ok) return t("st_acc_ok", {{"n", r.text}});
    // Two known codes get a text of their own; any other failure is shown as the login returned
    // it.
    if (r.text == "bad") return t("st_acc_fail_bad");
    if (r.text == "many") return t("st_acc_fail_many");
    return r.text;
  });
}

std::vector<SettingsGroup> SettingsModel::update_() {
  std::vector<SettingsGroup> out;
  Updater* up = features_.updater ? host_.updater() : nullptr;
  // No updater, or the feature switched off, leaves the section without rows and so hides it.
  if (!up) return out;
  const std::optional<ReleaseInfo> release = up->available();
  SettingsGroup main{"", {}};
  SettingsRow version;
  version.id = "update.version";
  version.kind = RowKind::TEXT;
  version.title = t("st_version");
  version.desc = t("st_version_d", {{"v", std::string(VERSION)}});
  if (release) {
    version.value_text = t("st_new", {{"v", release->version()}});
    version.tone = GOOD;
  } else if (up->checked()) {
    version.value_text = t("st_uptodate");
    version.tone = DIM;
  } else {
    // Neither a release nor a finished check: the state is still open, so it is not reported as up
    // to date.
    version.value_text = "…";
    version.tone = DIM;
  }
  main.rows.push_back(std::move(version));
  main.rows.push_back(set_switch_("auto_update", true, t("st_auto_update"), t("st_auto_update_d")));
  SettingsRow beta;
  beta.id = "update_channel";
  beta.title = t("st_beta");
  beta.desc = t("st_beta_d");
  // Stored as a channel name but shown as a switch: anything other than "beta" counts as off.
  beta.value = settings_.root().value<std::string>("update_channel", "stable") == "beta";
  beta.on_set = [this](const Json& v) {
    settings_.root().set("update_channel", v.is_boolean() && v.get<bool>() ? "beta" : "stable");
    saved_();
    // Checks again at once, since the other channel may have a different release to offer.
    if (Updater* u = host_.updater()) u->check_async();
  };
  main.rows.push_back(std::move(beta));

  SettingsRow bar;
  bar.id = "update.bar";
  bar.kind = RowKind::TEXT;
  // While a download runs, its progress takes the place of the install button, so the install
  // cannot be started a second time from here. A progress of 0.42 is shown as 42.
  if (up->state() == "downloading") {
    const auto p = static_cast<long long>(std::nearbyint(up->progress() * 100));
    bar.value_text = t("up_downloading", {{"p", std::to_string(p)}});
    bar.tone = ACCENT;
  } else if (release && up->can_install()) {
    bar.buttons.push_back(button_(
        "install", t("m_update_install", {{"v", release->version()}}),
        [this] { host_.install_update(); }, true));
  }
  bar.buttons.push_back(button_("check", t("st_check"), [this] {
    background_([this](std::stop_token) {
      if (Updater* u = host_.updater()) u->check(true);
      // The empty text clears the waiting message; the outcome of the check shows in the version
      // row after the rebuild.
      return std::string();
    });
  }));
  if (const std::string page = service_url(SERVICE_PRODUCT_PAGE); !page.empty())
    bar.buttons.push_back(button_("site", t("m_site"), [this, page] { host_.open_url(page); }));
  main.rows.push_back(std::move(bar));
  // The notes go into the description of a button row that has no buttons.
  if (release && !release->notes().empty()) {
    SettingsRow notes;
    notes.id = "update.notes";
    notes.kind = RowKind::BUTTONS;
    notes.desc = release->notes();
    main.rows.push_back(std::move(notes));
  }
  out.push_back(std::move(main));
  return out;
}

void SettingsModel::show_(std::string msg) {
  msg_ = std::move(msg);
  host_.rebuild();
}

// Runs `work` on a worker and shows the text it returns. The page is rebuilt twice: first with the
// waiting message, then with the result. `work` must not touch the page itself, only return its
// message.
void SettingsModel::background_(std::function<std::string(std::stop_token)> work) {
  show_(t("st_checking"));
  workers_.spawn("ayarlar", [this, work = std::move(work),
                             alive = std::weak_ptr<bool>(alive_)](std::stop_token stop) {
    std::string result;
    try {
      result = work(stop);
    } catch (const std::exception& e) {
      // A job that throws shows the exception's text as its result, so the waiting message does
      // not stay for ever.
      result = e.what();
    }
    host_.later([this, alive, result = std::move(result)] {
      // The model may have been destroyed between the job's end and this call; the weak pointer is
      // tested before any member is used.
      if (!alive.lock()) return;
      msg_ = result;
      // Saves what the job changed in the settings, such as the chat that was found, so jobs need
      // not save on their own.
      saved_();
      host_.rebuild();
    });
  });
}

}  // namespace vantrel
