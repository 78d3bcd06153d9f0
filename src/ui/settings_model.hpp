#pragma once
// What the settings window shows and does, apart from any widget: its sections with their groups
// and rows, where each row reads its value and how a change is applied and saved at once, the
// hotkey capture, the message line and the background actions. The window draws these rows and
// hands every click, release, commit and key press back here; tests drive it the same way.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/app.hpp"
#include "online/updater.hpp"
#include "platform/workers.hpp"
#include "shell/settings.hpp"
#include "ui/kit.hpp"

namespace vantrel {

// The section ids in their order, with their icons.
struct SectionInfo {
  std::string_view id;
  std::string_view icon;
};
inline constexpr SectionInfo SECTIONS[] = {
    {"general", ICON_SETTINGS}, {"account", ICON_ACCOUNT}, {"sound", ICON_SOUND},
    {"keys", ICON_KEYBOARD},    {"privacy", ICON_SHIELD},  {"notify", ICON_WATCHED},
    {"update", ICON_UPDATE},
};
inline constexpr int NAV_W = 190;
inline constexpr int BODY_W = 470;
inline constexpr int SETTINGS_MIN_H = 420;
// The hotkey rows are drawn again this long after a change, once the hotkeys have restarted.
inline constexpr int HOTKEY_REBUILD_MS = 400;

// What the window needs of the overlay and the desktop. The overlay implements it; tests record.
class SettingsHost {
 public:
  virtual ~SettingsHost() = default;
  // Writes the overlay's members and the whole document to the file.
  virtual void save() = 0;
  virtual void set_language(const std::string& code) = 0;
  virtual double scale() const = 0;
  virtual void set_scale(double scale) = 0;
  // Stores "alpha" and applies it to every overlay window.
  virtual void set_alpha(double alpha) = 0;
  // Puts every overlay window back at the stored opacity (after fading is switched off).
  virtual void restore_alpha() = 0;
  virtual bool mini_open(const std::string& key) const = 0;
  virtual void toggle_mini(const std::string& key) = 0;
  virtual bool locked() const = 0;
  virtual void toggle_lock() = 0;
  virtual void apply_clickthrough() = 0;
  virtual void restart_hotkeys() = 0;
  // Combination texts the hotkey service could not register.
  virtual std::vector<std::string> failed_hotkeys() const = 0;
  // Copies the streaming page's address and notes it.
  virtual void copy_obs() = 0;
  virtual void open_url(const std::string& url) = 0;
  // Opens another side window ("feedback", "discord", "mechanics").
  virtual void open_panel(const std::string& key) = 0;
  // Runs `fn` on the interface thread after `delay_ms`.
  virtual void later(std::function<void()> fn, int delay_ms = 0) = 0;
  // The window should be drawn again.
  virtual void rebuild() = 0;
  // The release checker, when the program has one.
  virtual Updater* updater() { return nullptr; }
  // Downloads and starts the available release.
  virtual void install_update() {}
  // Why the desktop gives no global keys, if it gives none.
  virtual std::string hotkeys_unavailable() const { return {}; }
};

// The features this build and run have; rows and sections of absent ones are not shown.
struct SettingsFeatures {
  bool voice = false;  // the hub has a speaker
  bool minis = true;   // timers, buffs and the FPS strip
  bool death_window = false;
  bool cards = true;
  bool event_alerts = false;  // fixed-event calendar
  bool mechanics = false;     // boss mechanic alerts and their window
  bool hotkeys = true;
  bool shared_timers = false;
  bool crash_reports = false;
  bool party = false;
  bool feedback = false;
  bool notify = true;
  bool obs_page = true;  // the streaming pages' server
  bool obs_clips = false;
  bool presence = true;
  bool account = false;
  bool updater = false;
};

enum class RowKind { SWITCH, SLIDER, CHOICE, FIELD, KEY, BUTTONS, TEXT };

struct SettingsChoice {
  std::string label;
  Json value;
};

struct SettingsButton {
  std::string id;
  std::string label;
  bool primary = false;
  std::function<void()> on_press;
};

struct SettingsRow {
  std::string id;  // stable: "lang", "alpha", "notify.tg_token", "hotkey.lock", ...
  std::string title;
  std::string desc;  // "" for none
  RowKind kind = RowKind::SWITCH;
  Json value;                       // the current value: a flag, a number, a text
  double lo = 0, hi = 1, step = 1;  // SLIDER
  std::string value_text;  // SLIDER: the label of the value; KEY: the combination; TEXT: the text
  std::string_view tone = FG;                 // TEXT: its colour
  std::function<std::string(double)> format;  // SLIDER: the label of any value while dragged
  std::vector<SettingsChoice> choices;        // CHOICE
  size_t marked = 0;                          // CHOICE: the option shown as current
  bool secret = false;                        // FIELD
  int chars = 0;                              // FIELD: width in characters, 0 for the default
  bool capturing = false;                     // KEY
  std::vector<SettingsButton> buttons;        // on the right, after the control
  // Applies, stores and saves a new value (switches, sliders, choices, fields).
  std::function<void(const Json&)> on_set;
};

struct SettingsGroup {
  std::string title;  // "" for none
  std::vector<SettingsRow> rows;
};

struct SettingsPage {
  std::string id;
  std::string title, subtitle;
  std::vector<SettingsGroup> groups;
};

// One key press while capturing: the toolkit's modifier flags and the key's name ("5", "f",
// "F12", "Escape", "Control", ...).
struct KeyPress {
  bool ctrl = false, alt = false, shift = false;
  std::string name;
};

// The combination of a press in the hotkey parser's form ("Ctrl+Alt+5"), or nothing when it is
// no acceptable hotkey: no modifier, or a key that is not one letter or digit or F1 to F24.
std::optional<std::string> combo_text(const KeyPress& press);
// The choice of SCALES nearest `scale`.
size_t nearest_scale(double scale);
// The slider's value for a position `f` along its track (clamped to 0..1): snapped to the step
// and rounded to 4 decimals.
double slider_value(double f, double lo, double hi, double step);

// The presence's error as the windows show it: the text of "dc_err_" + code where the table has
// one, else the code itself ("?" for none).
std::string presence_error_text(const std::optional<std::string>& code);
// Sends one update (the zone and the idle text) past the rate limit with the switch on for the
// moment, then puts the switch back (closing the connection when it was off). Blocks on the chat
// client: run it off the interface thread. Answers the message to show.
std::string test_presence(Hub& hub, SettingsSection discord);

class SettingsModel {
 public:
  SettingsModel(Hub& hub, Settings& settings, SettingsHost& host, SettingsFeatures features,
                std::string section = "general");
  ~SettingsModel();
  SettingsModel(const SettingsModel&) = delete;
  SettingsModel& operator=(const SettingsModel&) = delete;

  // The sections that have anything to show, in order.
  std::vector<std::string> sections();
  const std::string& section() const { return section_; }
  // Switches section, clearing the message and any capture; unknown or hidden ones are ignored.
  void go(const std::string& section);
  // The rows of a section as they stand now, in the current language.
  // Its callbacks are valid while the model lives.
  SettingsPage page(const std::string& section);
  SettingsPage page() { return page(section_); }
  // A row of the current section, or nothing.
  std::optional<SettingsRow> row(const std::string& id);

  // A new value of a switch, slider, choice or field: applied, stored and saved at once.
  void set(const std::string& id, const Json& value);
  void press(const std::string& button);
  const std::string& msg() const { return msg_; }

  // Hotkey capture: a click on an action's key label, then key presses. `key` answers whether
  // the press was taken.
  void capture(const std::string& action);
  const std::optional<std::string>& capture_for() const { return capture_for_; }
  bool key(const KeyPress& press);

  // Waits for the background actions (tests and closing).
  bool wait_idle(double limit_s = 30.0) const { return workers_.wait_idle(limit_s); }

 private:
  std::vector<SettingsGroup> groups_(const std::string& section);
  std::vector<SettingsGroup> general_();
  std::vector<SettingsGroup> sound_();
  std::vector<SettingsGroup> keys_();
  std::vector<SettingsGroup> privacy_();
  std::vector<SettingsGroup> notify_();
  std::vector<SettingsGroup> account_();
  std::vector<SettingsGroup> update_();
  void sign_in_();
  SettingsRow opt_switch_(const std::string& key, std::string title, std::string desc = {});
  SettingsRow set_switch_(const std::string& key, bool fallback, std::string title,
                          std::string desc = {}, std::function<void(bool)> then = {});
  // A flag at `path` inside the document ("notify", "events", "boss_kill").
  SettingsRow store_switch_(std::vector<std::string> path, bool fallback, std::string title,
                            std::string desc = {}, std::function<void(bool)> then = {});
  SettingsRow store_field_(const std::string& store, const std::string& key, Json fallback,
                           std::string title, std::string desc, bool secret, int chars);
  SettingsButton button_(std::string id, std::string label, std::function<void()> press,
                         bool primary = false);
  void saved_();
  void background_(std::function<std::string(std::stop_token)> work);
  void show_(std::string msg);

  Hub& hub_;
  Settings& settings_;
  SettingsHost& host_;
  const SettingsFeatures features_;
  std::string section_;
  std::string msg_;
  std::optional<std::string> capture_for_;
  // The sign-in form while it is filled in; the password never leaves memory.
  std::optional<std::string> email_;
  std::string password_;
  // Posted callbacks check it: the model may be gone when they run.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Workers workers_;  // last: joined before the rest goes
};

}  // namespace vantrel
