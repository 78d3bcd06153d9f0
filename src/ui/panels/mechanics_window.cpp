#include "ui/panels/mechanics_window.hpp"

#include <fmt/format.h>

#include <QCursor>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "shell/i18n.hpp"
#include "shell/text.hpp"
#include "ui/overlay_menu.hpp"

namespace vantrel {

namespace {

QString q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::string trimmed(std::string_view s) {
  const char* space = " \t\n\r\f\v";
  const size_t first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(space) - first + 1));
}

}  // namespace

MechanicsWindow::MechanicsWindow(SideHost host, Mechanics& mechanics,
                                 std::function<void(std::string)> say)
    : SideWindow(std::move(host), MECHANICS_KEY, MECHANICS_W),
      mechanics_(mechanics),
      say_(std::move(say)) {
  rebuild();
}

void MechanicsWindow::select(int64_t npc) {
  selected_ = npc;
  rebuild();
}

void MechanicsWindow::set_rule(int64_t skill, const std::string& text) {
  if (!selected_) return;
  mechanics_.set_rule(*selected_, skill, text);
  if (!text.empty() && say_) say_(text);
  rebuild();
}

std::vector<MenuEntry> MechanicsWindow::rule_menu(int64_t skill, bool has_rule) {
  std::vector<MenuEntry> m;
  for (std::string_view p : presets(lang())) {
    MenuEntry e;
    e.label = std::string(p);
    e.action = [this, skill, text = std::string(p)] {
      guard("rule", [&] { set_rule(skill, text); });
    };
    m.push_back(std::move(e));
  }
  MenuEntry custom;
  custom.label = t("mc_custom");
  custom.action = [this, skill] { guard("rule", [&] { open_custom(skill); }); };
  m.push_back(std::move(custom));
  if (has_rule) {
    m.push_back(MenuEntry::sep());
    MenuEntry remove;
    remove.label = t("mc_remove");
    remove.action = [this, skill] { guard("rule", [&] { set_rule(skill, ""); }); };
    m.push_back(std::move(remove));
  }
  return m;
}

CustomRule* MechanicsWindow::open_custom(int64_t skill) {
  if (custom_) custom_->close();
  custom_ = new CustomRule(this, skill, [this, skill](std::string text) { set_rule(skill, text); });
  custom_->move(pos() + QPoint(40, 80));
  custom_->show();
  custom_->raise();
  custom_->activateWindow();
  custom_->entry()->setFocus();
  return custom_;
}

void MechanicsWindow::build() {
  header(t("mc_title"));
  QWidget* help = row(0, 0);
  help->layout()->addWidget(label(help, t("mc_help"), DIM, 8));
  const std::vector<MechBoss> bosses = mechanics_.bosses();
  if (bosses.empty()) {
    selected_.reset();
    QWidget* r = row(8, 0);
    r->layout()->addWidget(label(r, t("mc_none"), FAINT, 9));
    footer_msg();
    return;
  }
  if (!selected_ || std::none_of(bosses.begin(), bosses.end(),
                                 [&](const MechBoss& b) { return b.npc == *selected_; }))
    selected_ = bosses.front().npc;

  QWidget* tabs = row(8, 6, 4);
  auto* tl = static_cast<QHBoxLayout*>(tabs->layout());
  for (size_t i = 0; i < bosses.size() && i < MECH_BOSS_TABS; ++i) {
    const MechBoss& b = bosses[i];
    const bool on = b.npc == *selected_;
    QLabel* tab = click_label(first_chars(b.name, 16), tabs, [this, npc = b.npc] { select(npc); });
    tab->setObjectName(QString::fromStdString(fmt::format("boss:{}", b.npc)));
    tab->setFont(font(7, F_SEMI));
    tab->setStyleSheet(QString("QLabel { background: %1; color: %2; padding: 3px 6px; }")
                           .arg(q(on ? ACCENT : RAISED), q(on ? BG : DIM)));
    tl->addWidget(tab);
  }
  tl->addStretch(1);

  const std::vector<MechSkill> skills = mechanics_.skills(*selected_);
  for (size_t i = 0; i < skills.size() && i < MECH_SKILL_ROWS; ++i) {
    const MechSkill& s = skills[i];
    const bool ruled = s.rule.has_value();
    const std::string_view bg = ruled ? RAISED : BG;
    auto* wrap = new QWidget(this);
    auto* wl = new QHBoxLayout(wrap);
    wl->setContentsMargins(pad(), 0, pad(), 2);
    auto* r = new QLabel(wrap);
    r->setObjectName(QString::fromStdString(fmt::format("skill:{}", s.skill)));
    r->setStyleSheet(QString("QLabel { background: %1; }").arg(q(bg)));
    auto* l = new QHBoxLayout(r);
    l->setContentsMargins(8, 5, 8, 5);
    l->setSpacing(6);
    l->addWidget(label(r, first_chars(s.name, 26), FG, 9, F_TEXT, bg, false));
    l->addWidget(
        label(r, t("mc_count", {{"n", std::to_string(s.count)}}), FAINT, 7, F_NUM, bg, false));
    l->addStretch(1);
    QLabel* rule = click_label(ruled ? *s.rule : t("mc_choose"), r, [this, skill = s.skill, ruled] {
      popup_menu(rule_menu(skill, ruled), this, QCursor::pos());
    });
    rule->setObjectName(QString::fromStdString(fmt::format("rule:{}", s.skill)));
    rule->setFont(font(8, F_SEMI));
    rule->setTextFormat(Qt::PlainText);
    rule->setStyleSheet(QString("QLabel { background: %1; color: %2; padding: 2px 8px; }")
                            .arg(q(ruled ? BAD : LINE), q(ruled ? FG : DIM)));
    l->addWidget(rule);
    wl->addWidget(r);
    body()->addWidget(wrap);
  }
  footer_msg();
}

CustomRule::CustomRule(MechanicsWindow* owner, int64_t skill, std::function<void(std::string)> done)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool),
      done_(std::move(done)),
      log_(owner->log()) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QString::fromStdString(fmt::format("custom:{}", skill)));
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor(q(SURFACE)));
  setPalette(p);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(12, 10, 12, 10);
  l->setSpacing(4);
  auto* prompt = new QLabel(q(t("mc_custom_prompt")), this);
  prompt->setFont(qt_font({std::string(F_TEXT), side_points(9, owner->sc()), {}}));
  prompt->setStyleSheet(QString("QLabel { color: %1; }").arg(q(FG)));
  l->addWidget(prompt);
  entry_ = new QLineEdit(this);
  entry_->setFont(qt_font({std::string(F_TEXT), side_points(10, owner->sc()), {}}));
  entry_->setFrame(false);
  entry_->setStyleSheet(
      QString("QLineEdit { background: %1; color: %2; padding: 3px 0px; }").arg(q(RAISED), q(FG)));
  entry_->setMinimumWidth(entry_->fontMetrics().averageCharWidth() * 24);
  l->addWidget(entry_);
  connect(entry_, &QLineEdit::returnPressed, this,
          [this] { guarded(log_, "rule", [this] { accept(); }); });
}

void CustomRule::accept() {
  if (finished_) return;
  finished_ = true;
  const std::string text = trimmed(entry_->text().toStdString());
  auto done = done_;
  close();
  if (done) done(text);
}

void CustomRule::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    guarded(log_, "rule", [this] { accept(); });
    return;
  }
  if (e->key() == Qt::Key_Escape) {
    finished_ = true;
    close();
    return;
  }
  QWidget::keyPressEvent(e);
}

}  // namespace vantrel
