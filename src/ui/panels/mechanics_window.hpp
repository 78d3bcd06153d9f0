#pragma once
// The skills bosses were seen to use, per boss, and the warning attached to a dangerous one: a
// preset or a typed text, shown on the banner and spoken the next time the boss uses the skill.

#include <QPointer>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "trackers/mechanics.hpp"
#include "ui/overlay_menu.hpp"
#include "ui/panel.hpp"

class QLineEdit;

namespace vantrel {

inline constexpr const char* MECHANICS_KEY = "mechanics";
inline constexpr int MECHANICS_W = 420;
inline constexpr size_t MECH_BOSS_TABS = 6;
inline constexpr size_t MECH_SKILL_ROWS = 14;

class CustomRule;

class MechanicsWindow final : public Panel {
 public:
  static constexpr const char* KEY = MECHANICS_KEY;

  // `say` speaks a rule once as a preview when it is set.
  MechanicsWindow(PanelHost host, Mechanics& mechanics, std::function<void(std::string)> say);
  // Where errors of the window's callbacks are logged.
  const LogFn& log() const { return host_.log; }

  std::optional<int64_t> selected() const { return selected_; }
  void select(int64_t npc);
  // Sets (non-empty) or removes (empty) the rule of a skill of the selected boss.
  void set_rule(int64_t skill, const std::string& text);
  // The entries of a rule label's popup.
  std::vector<MenuEntry> rule_menu(int64_t skill, bool has_rule);
  // The small window for a typed rule; the open one, if any.
  CustomRule* open_custom(int64_t skill);
  CustomRule* custom() const { return custom_.data(); }

 protected:
  void build() override;

 private:
  Mechanics& mechanics_;
  std::function<void(std::string)> say_;
  std::optional<int64_t> selected_;
  QPointer<CustomRule> custom_;
};

// A borderless prompt owned by the mechanics window: Enter sets the typed text as the rule
// (an empty one removes it), Escape leaves it unchanged.
class CustomRule final : public QWidget {
 public:
  CustomRule(MechanicsWindow* owner, int64_t skill, std::function<void(std::string)> done);
  QLineEdit* entry() const { return entry_; }
  void accept();

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  QLineEdit* entry_ = nullptr;
  std::function<void(std::string)> done_;
  LogFn log_;
  bool finished_ = false;
};

}  // namespace vantrel
