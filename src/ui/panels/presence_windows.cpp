/*
 * Draws two panels whose widgets are made anew by each build(), so whatever has to last is kept
 * elsewhere: the presence values in the hub's settings, the unsent note and the log tick in
 * members of the report window. A handler changes that state, sets a message line and queues a
 * rebuild that shows both. Closing the presence, trying it out and sending a report run through
 * background(). The last two bring their outcome back through poster(), whose callback sets the
 * message and rebuilds.
 */
#include "ui/panels/presence_windows.hpp"

#include <QCheckBox>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "hub/app.hpp"
#include "shell/i18n.hpp"
#include "shell/text.hpp"
#include "ui/settings_model.hpp"

namespace vantrel {

namespace {

// A string_view need not end in a zero byte, so its length is passed along.
QString css(std::string_view c) { return QString::fromUtf8(c.data(), qsizetype(c.size())); }

// The type name fills both selectors, so the border turns to the accent colour only while that
// kind of widget has the focus. The accent also serves as the selection background.
QString field_style(const char* type) {
  return QString(
             "%1 { background: %2; color: %3; border: 1px solid %4; padding: 3px 4px;"
             " selection-background-color: %5; selection-color: %6; }"
             " %1:focus { border: 1px solid %5; }")
      .arg(type, css(RAISED), css(FG), css(LINE), css(ACCENT), css(BG));
}

}  // namespace

// --- chat-client status ------------------------------------------------------------------------

DiscordWindow::DiscordWindow(PanelHost host, Hub& hub)
    : Panel(std::move(host), KEY, WIDTH), hub_(hub) {}

void DiscordWindow::build() {
  const SettingsSection s = hub_.presence().settings();
  const bool on = s.value<bool>("enabled", false);
  header(t("dc_title"));
  label(t("dc_help"), {.color = DIM, .size = 8});

  QHBoxLayout* toggle_row = row(pad(), 8, 4);
  ClickLabel* toggle = button((on ? "☑ " : "☐ ") + t("dc_enable"), [this] { this->toggle(); },
                              false, SURFACE, toggle_row);
  toggle->text()->setStyleSheet(QString("color: %1;").arg(css(on ? FG : DIM)));
  toggle->layout()->setContentsMargins(0, 0, 0, 0);
  toggle_row->addStretch(1);

  label(t("dc_client"), {.color = DIM, .size = 8}, nullptr, QMargins(pad(), 6, pad(), 2));
  QHBoxLayout* entry_row = row(pad());
  entry_ = new QLineEdit(QString::fromStdString(s.value("client_id", "")));
  entry_->setFont(qt_font(font(F_NUM, 9)));
  entry_->setStyleSheet(field_style("QLineEdit"));
  entry_->setFrame(false);
  QObject::connect(entry_, &QLineEdit::returnPressed, entry_, [this] { save_id(); });
  entry_row->addWidget(entry_, 1);

  QHBoxLayout* buttons = row(pad(), 8);
  button(
      t("nt_save"), [this] { save_id(); }, true, std::nullopt, buttons);
  buttons->addSpacing(6);
  button(
      t("dc_test"), [this] { test(); }, false, std::nullopt, buttons);
  buttons->addStretch(1);

  // An error is shown only while presence is switched on; one left over after switching off stays
  // hidden.
  if (on && hub_.presence().error())
    label(presence_error_text(hub_.presence().error()), {.color = BAD, .size = 8}, nullptr,
          QMargins(pad(), 6, pad(), 0));
  footer_msg();
}

// Flips the stored value, not the drawn tick. Switching off also closes the presence in the
// background without waiting for it, while switching on only stores the flag here. The rebuild is
// queued because the click comes from a label that the rebuild replaces.
void DiscordWindow::toggle() {
  SettingsSection s = hub_.presence().settings();
  const bool on = !s.value<bool>("enabled", false);
  s.set("enabled", on);
  if (host_.save) host_.save();
  if (!on) background("discord-kapat", [&p = hub_.presence()] { p.close(); });
  later([this] { rebuild(); });
}

void DiscordWindow::save_id() {
  SettingsSection s = hub_.presence().settings();
  // There is no field before the first build; the stored id is then left as it is.
  if (entry_) s.set("client_id", trimmed(entry_->text().toStdString()));
  if (host_.save) host_.save();
  set_msg(t("nt_saved"));
  later([this] { rebuild(); });
}

// Saves first, so the id being typed is the one tried out. The worker captures the poster and the
// hub but not the window; the hub therefore has to outlive the work.
void DiscordWindow::test() {
  save_id();
  background("discord-dene", [post = poster(), &hub = hub_] {
    std::string msg = test_presence(hub, hub.presence().settings());
    post([msg = std::move(msg)](Panel& p) {
      p.set_msg(msg);
      p.rebuild();
    });
  });
}

// --- problem report ----------------------------------------------------------------------------

FeedbackWindow::FeedbackWindow(PanelHost host, FeedbackSender send,
                               std::optional<std::filesystem::path> log)
    : Panel(std::move(host), KEY, WIDTH), send_(std::move(send)), log_(std::move(log)) {}

void FeedbackWindow::build() {
  header(t("fb_title"));
  label(t("fb_help"), {.color = DIM, .size = 8});
  QHBoxLayout* box = row(pad(), 8);
  note_ = new QPlainTextEdit;
  // Filled before textChanged is connected, so restoring the draft does not write it back.
  note_->setPlainText(QString::fromStdString(draft_));
  note_->setFont(qt_font(font(F_TEXT, 9)));
  note_->setStyleSheet(field_style("QPlainTextEdit"));
  note_->setFrameShape(QFrame::NoFrame);
  note_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  const QFontMetricsF m(note_->font());
  // Seven lines of text plus 10 pixels: a line spacing of 14.5 gives 101.5, rounded up to 102, so
  // 112 in all.
  note_->setFixedHeight(static_cast<int>(std::ceil(m.lineSpacing() * 7)) + 10);
  QObject::connect(note_, &QPlainTextEdit::textChanged, note_,
                   [this] { draft_ = note_->toPlainText().toStdString(); });
  box->addWidget(note_, 1);

  QHBoxLayout* check_row = row(pad(), 6);
  attach_ = new QCheckBox(QString::fromStdString(t("fb_log")));
  attach_->setChecked(attach_log_);
  attach_->setFont(qt_font(font(F_TEXT, 8)));
  attach_->setStyleSheet(QString("QCheckBox { color: %1; }").arg(css(DIM)));
  QObject::connect(attach_, &QCheckBox::toggled, attach_, [this](bool on) { attach_log_ = on; });
  check_row->addWidget(attach_);
  check_row->addStretch(1);

  QHBoxLayout* buttons = row(pad(), 8);
  button(
      t("fb_send"), [this] { send(); }, true, std::nullopt, buttons);
  buttons->addStretch(1);
  footer_msg();
  note_->setFocus(Qt::OtherFocusReason);
}

void FeedbackWindow::send() {
  const std::string note = trimmed(draft_);
  if (char_count(note) < MIN_CHARS) {
    set_msg(t("fb_empty"));
    later([this] { rebuild(); });
    return;
  }
  // No log goes along when the box is unticked or the window was given no log path.
  const std::optional<std::filesystem::path> log = attach_log_ ? log_ : std::nullopt;
  background("geri-bildirim", [send = send_, note, log, post = poster()] {
    // The worker uses copies of the sender, the note and the path, never the window's members. An
    // empty sender counts as a failure with the reason "?".
    FeedbackSent r = send ? send(note, log) : FeedbackSent{false, "?"};
    post([r = std::move(r)](Panel& p) {
      // The poster was taken from this window, so the panel handed in is a FeedbackWindow and the
      // cast holds.
      auto& w = static_cast<FeedbackWindow&>(p);
      if (r.ok) {
        // The draft is dropped only on success; after a failure the rebuild puts the text back for
        // another try.
        w.draft_.clear();
        w.set_msg(t("fb_ok", {{"id", r.text}}));
      } else {
        w.set_msg(t("fb_fail", {{"e", r.text}}));
      }
      w.rebuild();
    });
  });
}

}  // namespace vantrel
