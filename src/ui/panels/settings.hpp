#pragma once
// The settings window: a navigation column of sections on the left, the current section's rows
// on the right, every change applied and saved at once (no OK or Cancel). It draws the rows of
// SettingsModel and hands clicks, slider releases, field commits and key presses back to it.
// One at a time, under the panel key "settings".

#include <QPoint>
#include <memory>
#include <optional>
#include <string>

#include "ui/panel.hpp"
#include "ui/settings_model.hpp"

class QKeyEvent;

namespace vantrel {

class Hub;

// The name of a pressed key the way the capture reads it ("A", "5", "F12", "Escape", "Control").
std::string key_name(int qt_key);

class SettingsWindow : public Panel {
 public:
  static constexpr const char* KEY = "settings";

  // `overlay` carries out what the rows change.
  SettingsWindow(PanelHost host, Hub& hub, Settings& settings,
                 std::unique_ptr<SettingsHost> overlay, SettingsFeatures features,
                 std::string section = "general");
  ~SettingsWindow() override;

  SettingsModel& model() { return *model_; }
  void go(const std::string& section);
  // The control drawn for a row or a button id, for tests.
  QWidget* control(const std::string& id) const;
  // A redraw once the loop gets to it: the click that asked for it may still be running.
  void rebuild_soon();

 protected:
  void build() override;
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  class Forward;
  QWidget* nav_();
  QWidget* body_();
  QWidget* row_(const SettingsRow& row, bool first);
  QWidget* control_(const SettingsRow& row);
  void drag_(QWidget* w);

  std::unique_ptr<Forward> forward_;
  std::unique_ptr<SettingsModel> model_;
  std::map<std::string, QWidget*> controls_;
  bool rebuild_pending_ = false;
  std::optional<std::pair<QPoint, QPoint>> drag_at_;  // pointer and window at the press
};

}  // namespace vantrel
