#pragma once
// The overlay as the settings window sees it: each row's change carried out on the overlay's
// own state (language, scale, opacity, small windows, lock, click-through, hotkeys) and saved
// with the overlay's save, and the features this build has.

#include <functional>
#include <string>
#include <vector>

#include "ui/settings_model.hpp"

namespace vantrel {

class Overlay;

class SettingsBridge final : public SettingsHost {
 public:
  explicit SettingsBridge(Overlay& o) : o_(o) {}

  // What the program has, so the window shows no row that does nothing.
  SettingsFeatures features() const;

  void save() override;
  void set_language(const std::string& code) override;
  double scale() const override;
  void set_scale(double scale) override;
  void set_alpha(double alpha) override;
  void restore_alpha() override;
  bool mini_open(const std::string& key) const override;
  void toggle_mini(const std::string& key) override;
  bool locked() const override;
  void toggle_lock() override;
  void apply_clickthrough() override;
  void restart_hotkeys() override;
  std::vector<std::string> failed_hotkeys() const override;
  void copy_obs() override;
  void open_url(const std::string& url) override;
  void open_panel(const std::string& key) override;
  void later(std::function<void()> fn, int delay_ms) override;
  void rebuild() override;
  Updater* updater() override;
  void install_update() override;
  std::string hotkeys_unavailable() const override;

 private:
  Overlay& o_;
};

}  // namespace vantrel
