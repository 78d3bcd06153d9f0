/*
 * Lists the skills of a chosen boss and lets the user attach a warning text to each one through a
 * popup menu or a small typed prompt. Menu entries and the prompt both end in set_rule(), which
 * stores the text, previews it aloud and rebuilds the panel. build() reads bosses and skills
 * afresh from the tracker and repairs the selection before it uses it. Click handlers run through
 * guard() or guarded() and keep copies of the ids they were drawn with.
 */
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

// The length is passed along because a string_view need not end in a null character.
QString q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

MechanicsWindow::MechanicsWindow(PanelHost host, Mechanics& mechanics,
                                 std::function<void(std::string)> say)
    : Panel(std::move(host), MECHANICS_KEY, MECHANICS_W),
      mechanics_(mechanics),
      say_(std::move(say)) {}

// The id is not checked here; build() replaces one that is not in the list with the first boss.
void MechanicsWindow::select(int64_t npc) {
  selected_ = npc;
  rebuild();
}

void MechanicsWindow::set_rule(int64_t skill, const std::string& text) {
  // build() clears the selection when no boss is known, and a prompt that is still open can call
  // in after that.
  if (!selected_) return;
  mechanics_.set_rule(*selected_, skill, text);
  if (!text.empty() && say_) say_(text);
  rebuild();
}

// The entries run later, after this function has returned, so each action owns copies of the skill
// and the text. Removal has no call of its own: it is set_rule() with an empty text, offered only
// when there is a rule to remove.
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
  // At most one prompt is kept. The old one deletes itself on close, and because custom_ is a
  // QPointer it turns null once its prompt is destroyed, so custom() never returns a dangling
  // pointer.
  if (custom_) custom_->close();
  custom_ = new CustomRule(this, skill, [this, skill](std::string text) { set_rule(skill, text); });
  custom_->move(pos() + QPoint(40, 80));
  custom_->show();
  custom_->raise();
  custom_->activateWindow();
  // Focus is requested after the window is shown and activated, so typing goes straight into the
  // entry.
  custom_->entry()->setFocus();
  return custom_;
}

void MechanicsWindow::build() {
  header(t("mc_title"));
  label(t("mc_help"), {.color = DIM, .size = 8});
  const std::vector<MechBoss> bosses = mechanics_.bosses();
  if (bosses.empty()) {
    selected_.reset();
    label(t("mc_none"), {.color = FAINT, .size = 9}, nullptr, QMargins(pad(), 8, pad(), 0));
    footer_msg();
    return;
  }
  // Has to come before the tabs and the skill list, which dereference selected_. An unset or
  // vanished boss becomes the first in the list, which the check above has shown to be non-empty.
  if (!selected_ || std::none_of(bosses.begin(), bosses.end(),
                                 [&](const MechBoss& b) { return b.npc == *selected_; }))
    selected_ = bosses.front().npc;

  std::vector<std::pair<std::string, bool>> tab_items;
  // Copied into the click handler, so tab i opens the boss it was drawn for even if the tracker's
  // list has changed since.
  std::vector<int64_t> tab_npcs;
  for (size_t i = 0; i < bosses.size() && i < MECH_BOSS_TABS; ++i) {
    tab_items.emplace_back(first_chars(bosses[i].name, 16), bosses[i].npc == *selected_);
    tab_npcs.push_back(bosses[i].npc);
  }
  QWidget* tab_row = tabs(
      tab_items, [this, tab_npcs](size_t i) { select(tab_npcs[i]); }, 8, 6);
  // Named by boss, so a tab can be found whatever its place; each tab holds one text.
  const QList<QLabel*> texts = tab_row->findChildren<QLabel*>();
  for (qsizetype i = 0; i < texts.size() && size_t(i) < tab_npcs.size(); ++i)
    texts[i]->setObjectName(QString::fromStdString(fmt::format("boss:{}", tab_npcs[size_t(i)])));

  const std::vector<MechSkill> skills = mechanics_.skills(*selected_);
  for (size_t i = 0; i < skills.size() && i < MECH_SKILL_ROWS; ++i) {
    const MechSkill& s = skills[i];
    const bool ruled = s.rule.has_value();
    const std::string_view bg = ruled ? RAISED : BG;
    auto* r = new QWidget;
    r->setObjectName(QString::fromStdString(fmt::format("skill:{}", s.skill)));
    paint_flat(r, bg);
    auto* l = new QHBoxLayout(r);
    l->setContentsMargins(8, 5, 8, 5);
    l->setSpacing(6);
    label(first_chars(s.name, 26), {.color = FG, .size = 9, .background = bg, .wrap = false}, l);
    label(t("mc_count", {{"n", std::to_string(s.count)}}),
          {.color = FAINT, .size = 7, .family = F_NUM, .background = bg, .wrap = false}, l);
    l->addStretch(1);
    const std::string_view chip = ruled ? BAD : LINE;
    // `ruled` is fixed at build time and decides whether the menu offers removal. It stays in step
    // because set_rule() rebuilds the rows after each change.
    auto* rule = new ClickLabel([this, skill = s.skill, ruled] {
      guard("rule", [&] { popup_menu(rule_menu(skill, ruled), this, QCursor::pos()); });
    });
    paint_flat(rule, chip);
    auto* rl = new QHBoxLayout(rule);
    rl->setContentsMargins(8, 2, 8, 2);
    QLabel* text = label(
        ruled ? *s.rule : t("mc_choose"),
        {.color = ruled ? FG : DIM, .size = 8, .family = F_SEMI, .background = chip, .wrap = false},
        rl);
    text->setObjectName(QString::fromStdString(fmt::format("rule:{}", s.skill)));
    rule->set_text(text);
    rule->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    l->addWidget(rule);
    row(pad(), 0, 2)->addWidget(r);
  }
  footer_msg();
}

// Being a child of the owner, the prompt is destroyed with it, so the owner pointer held by `done`
// does not outlive the window. Qt::Window still makes it a top-level window with its own position.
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
  prompt->setFont(qt_font({std::string(F_TEXT), panel_font(F_TEXT, 9, owner->sc()).size, {}}));
  prompt->setStyleSheet(QString("QLabel { color: %1; }").arg(q(FG)));
  l->addWidget(prompt);
  entry_ = new QLineEdit(this);
  entry_->setFont(qt_font({std::string(F_TEXT), panel_font(F_TEXT, 10, owner->sc()).size, {}}));
  entry_->setFrame(false);
  entry_->setStyleSheet(
      QString("QLineEdit { background: %1; color: %2; padding: 3px 0px; }").arg(q(RAISED), q(FG)));
  // Measured in the entry's own font, so it has to follow setFont(): room for 24 characters of
  // average width.
  entry_->setMinimumWidth(entry_->fontMetrics().averageCharWidth() * 24);
  l->addWidget(entry_);
  connect(entry_, &QLineEdit::returnPressed, this,
          [this] { guarded(log_, "rule", [this] { accept(); }); });
}

void CustomRule::accept() {
  // One press of Enter can arrive twice, through returnPressed and through keyPressEvent() when
  // the line edit passes the key on. The flag lets only the first set the rule.
  if (finished_) return;
  finished_ = true;
  const std::string text = trimmed(entry_->text().toStdString());
  // The text and the callback are taken into locals before close(), since closing schedules this
  // object for deletion. Nothing after that line reads a member.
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
    // Marks the prompt as done without calling `done_`, so the rule stays as it was and a late
    // accept() has no effect.
    finished_ = true;
    close();
    return;
  }
  QWidget::keyPressEvent(e);
}

}  // namespace vantrel
