/*
 * Carries out the settings window's requests on the overlay, which it reaches through a reference
 * and which must therefore outlive it. Apart from that reference it keeps nothing, so each query
 * reads the overlay's present state. Most calls pass straight through; the ones with logic cover
 * an absent hotkey object, a panel that may not be open, and work that has to wait for the event
 * loop.
 */
#include "ui/panels/overlay_settings.hpp"

#include <QPointer>
#include <QTimer>

#include "platform/platform.hpp"
#include "ui/overlay.hpp"
#include "ui/panels/settings.hpp"

namespace vantrel {

SettingsFeatures SettingsBridge::features() const {
  SettingsFeatures f;
  // Voice and the updater are offered only when their objects exist at this moment; the other
  // features set here are fixed.
  f.voice = o_.hub_.speaker() != nullptr;
  f.minis = true;
  f.death_window = true;
  f.cards = true;
  f.hotkeys = true;
  f.notify = true;
  f.obs_page = true;
  f.presence = true;
  f.shared_timers = true;
  f.crash_reports = true;
  f.party = true;
  f.feedback = true;
  f.account = true;
  f.mechanics = true;
  f.event_alerts = true;
  f.obs_clips = true;
  f.updater = o_.updater() != nullptr;
  return f;
}

void SettingsBridge::save() { o_.save(); }

Updater* SettingsBridge::updater() { return o_.updater(); }

void SettingsBridge::install_update() { o_.install_update(); }

std::string SettingsBridge::hotkeys_unavailable() const {
  // Without a hotkey object there is no reason text, just as failed_hotkeys() then returns an
  // empty list.
  return o_.hotkeys_ ? o_.hotkeys_->unavailable_text() : std::string();
}

void SettingsBridge::set_language(const std::string& code) {
  o_.change_lang(code);
  o_.setWindowTitle(QString::fromStdString("Vantrel" + o_.config_.title_suffix));
}

double SettingsBridge::scale() const { return o_.scale_; }

void SettingsBridge::set_scale(double scale) { o_.set_scale(scale); }

void SettingsBridge::set_alpha(double alpha) { o_.set_alpha(alpha); }

void SettingsBridge::restore_alpha() { o_.set_live_alpha(o_.stored_alpha()); }

bool SettingsBridge::mini_open(const std::string& key) const { return o_.mini(key) != nullptr; }

void SettingsBridge::toggle_mini(const std::string& key) { o_.toggle_mini(key); }

bool SettingsBridge::locked() const { return o_.locked_; }

void SettingsBridge::toggle_lock() { o_.toggle_lock(); }

void SettingsBridge::apply_clickthrough() { o_.apply_clickthrough(); }

void SettingsBridge::restart_hotkeys() { o_.restart_hotkeys(); }

std::vector<std::string> SettingsBridge::failed_hotkeys() const {
  return o_.hotkeys_ ? o_.hotkeys_->failed() : std::vector<std::string>{};
}

void SettingsBridge::copy_obs() { o_.copy_obs_address(); }

void SettingsBridge::open_url(const std::string& url) { open_with_default(url); }

void SettingsBridge::open_panel(const std::string& key) {
  auto openers = o_.panel_openers();
  // A key with no opener does nothing.
  if (auto it = openers.find(key); it != openers.end()) it->second();
}

// The queued call means fn never runs inside the caller, even with no delay, so a click handler
// can ask for a rebuild that replaces its own row. The timer is started from within that call, on
// the overlay's thread, and has the overlay as its context, so it is dropped if the overlay goes
// first.
void SettingsBridge::later(std::function<void()> fn, int delay_ms) {
  QPointer<Overlay> alive(&o_);
  QMetaObject::invokeMethod(
      &o_,
      [alive, fn = std::move(fn), delay_ms] {
        if (!alive) return;
        if (delay_ms > 0)
          QTimer::singleShot(delay_ms, alive.data(), fn);
        else
          fn();
      },
      Qt::QueuedConnection);
}

void SettingsBridge::rebuild() {
  // The cast gives null when no settings window is open, and the request is then ignored.
  if (auto* w = dynamic_cast<SettingsWindow*>(o_.panel(SettingsWindow::KEY))) w->rebuild_soon();
}

}  // namespace vantrel
