/*
 * Shows a small frameless window that asks what a mark was about and hands the answer to a writer
 * callback. The constructor builds all widgets, restores the last choices from the settings and
 * places the window beside its owner; clicks and keys then change the kind, result, item and
 * quantity. Both ways out, save() and skip(), set closed_ first, write one line for the mark and
 * finish in close_(), which gives the focus back and schedules deletion. Saving also updates the
 * remembered choices and the recent item names that prefill the next dialog.
 */
#include "ui/marker_dialog.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/desktop.hpp"
#include "shell/i18n.hpp"
#include "shell/json.hpp"
#include "shell/text.hpp"
#include "ui/guard.hpp"
#include "ui/kit.hpp"
#include "ui/native.hpp"

namespace vantrel {

namespace {

// The length is passed along because a string_view need not end in a zero byte.
QString q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A text label that acts as a button.
class ClickLabel : public QLabel {
 public:
  ClickLabel(const QString& text, std::function<void()> on_click, QWidget* parent)
      : QLabel(text, parent), on_click_(std::move(on_click)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    // The release must still be inside the label, so a press can be called off by dragging away
    // before letting go.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && on_click_)
      on_click_();
  }

 private:
  std::function<void()> on_click_;
};

// CSS padding takes the vertical value first, hence pady is filled in before padx: 12 and 5 give
// "padding: 5px 12px".
void paint_label(QLabel* l, std::string_view bg, std::string_view fg, int padx, int pady) {
  l->setStyleSheet(QString("QLabel { background: %1; color: %2; padding: %3px %4px; }")
                       .arg(q(bg), q(fg))
                       .arg(pady)
                       .arg(padx));
}

void paint_text(QLabel* l, std::string_view fg) {
  l->setStyleSheet(QString("QLabel { background: transparent; color: %1; }").arg(q(fg)));
}

QString entry_style() {
  return QString(
             "QLineEdit { background: %1; color: %2; border: 1px solid %3; padding: 4px 2px;"
             " selection-background-color: %4; selection-color: %5; }"
             "QLineEdit:focus { border: 1px solid %4; }")
      .arg(q(RAISED), q(FG), q(LINE), q(ACCENT), q(BG));
}

std::string_view result_colour(std::string_view r) {
  if (r == "great") return ACCENT;
  if (r == "fail") return BAD;
  return GOOD;
}

}  // namespace

// Reads a whole signed number, or nothing for empty text, trailing characters or a value beyond 64
// bits. " +5 " gives 5 and "5x" gives nothing. The plus sign is removed by hand because from_chars
// does not accept one.
std::optional<int64_t> whole_number(std::string_view text) {
  std::string s = trimmed(text);
  if (!s.empty() && s[0] == '+') s.erase(0, 1);
  if (s.empty() || s[0] == '+') return std::nullopt;
  int64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

MarkerDialog::MarkerDialog(MarkerDialogHost host, int64_t number, double ts, MarkLineWriter writer,
                           std::function<void()> done)
    : QWidget(host.owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      host_(std::move(host)),
      number_(number),
      ts_(ts),
      writer_(std::move(writer)),
      done_(std::move(done)) {
  if (!host_.foreground) host_.foreground = foreground_window;
  if (!host_.activate) host_.activate = activate_window;
  // Read before this window is shown, while the user's own window can still be in front; close_
  // activates it again.
  previous_ = host_.foreground();
  setWindowTitle("Vantrel");
  setStyleSheet(QString("QWidget#marker { background: %1; }").arg(q(SURFACE)));
  setObjectName("marker");
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(q(SURFACE)));
  setPalette(pal);

  // Stored choices are taken over only when they are strings from the allowed lists, so a
  // hand-edited or outdated settings document leaves the defaults of kind_ and result_ standing.
  if (host_.settings) {
    const Json last = host_.settings->root().read([](const Json& doc) {
      auto it = doc.is_object() ? doc.find("marker_last") : doc.end();
      return it == doc.end() ? Json() : *it;
    });
    if (last.is_object()) {
      auto pick = [&](const char* key, const auto& allowed, std::string& into) {
        auto it = last.find(key);
        if (it == last.end() || !it->is_string()) return;
        const std::string v = it->template get<std::string>();
        if (std::find(allowed.begin(), allowed.end(), v) != allowed.end()) into = v;
      };
      pick("kind", KINDS, kind_);
      pick("result", RESULTS, result_);
    }
  }

  const double sc = host_.scale;
  const int pad = static_cast<int>(14 * sc);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(pad, pad, pad, pad);
  col->setSpacing(0);
  // Ties the window's size to the layout's size hint, so it grows and shrinks as the result row
  // and the recent names come and go.
  col->setSizeConstraint(QLayout::SetFixedSize);

  auto font = [&](std::string_view family, double size) {
    return qt_font(FontSpec{std::string(family), pt_(size), {}});
  };

  auto* head = new QHBoxLayout;
  head->setSpacing(0);
  auto* title = new QLabel(q(t("mk_title", {{"n", std::to_string(number_)}})), this);
  title->setFont(font(F_SEMI, 11));
  paint_text(title, FG);
  auto* clock = new QLabel(q(mark_clock(ts_)), this);
  clock->setFont(font(F_NUM, 8));
  paint_text(clock, FAINT);
  head->addWidget(title);
  head->addStretch(1);
  head->addSpacing(12);
  head->addWidget(clock);
  col->addLayout(head);
  col->addSpacing(6);

  col->addSpacing(4);
  auto* kinds = new QHBoxLayout;
  kinds->setSpacing(6);
  for (size_t i = 0; i < KINDS.size(); ++i) {
    // The click handler outlives this loop, so it captures its own copy of the name.
    const std::string k(KINDS[i]);
    auto* l = new ClickLabel(
        q(t("mk_" + k)), [this, k] { guarded(host_.log, "marker kind", [&] { choose_kind(k); }); },
        this);
    l->setFont(font(F_SEMI, 9));
    kind_labels_[i] = l;
    kinds->addWidget(l);
  }
  kinds->addStretch(1);
  col->addLayout(kinds);
  col->addSpacing(8);

  item_label_ = new QLabel(this);
  item_label_->setFont(font(F_TEXT, 8));
  paint_text(item_label_, DIM);
  col->addWidget(item_label_, 0, Qt::AlignLeft);

  col->addSpacing(3);
  auto* input = new QHBoxLayout;
  input->setSpacing(0);
  item_ = new QLineEdit(this);
  item_->setFont(font(F_TEXT, 11));
  item_->setStyleSheet(entry_style());
  item_->setFrame(false);
  item_->setMinimumWidth(static_cast<int>(180 * sc));
  input->addWidget(item_, 1);
  input->addSpacing(8);
  auto make_step = [&](const char* sign, int64_t d) {
    auto* b = new ClickLabel(
        QString::fromUtf8(sign),
        [this, d] { guarded(host_.log, "marker quantity", [&] { change_quantity(d); }); }, this);
    b->setFont(font(F_SEMI, 11));
    b->setAlignment(Qt::AlignCenter);
    // Both step buttons get the width of two digits plus 4 pixels, so the narrower sign does not
    // make its button smaller.
    b->setFixedWidth(b->fontMetrics().horizontalAdvance(QString("00")) + 4);
    paint_label(b, RAISED, FG, 0, 0);
    return b;
  };
  input->addWidget(make_step("−", -1));
  input->addSpacing(2);
  qty_ = new QLineEdit("1", this);
  qty_->setFont(font(F_NUM, 11));
  qty_->setAlignment(Qt::AlignCenter);
  qty_->setStyleSheet(entry_style());
  qty_->setFrame(false);
  qty_->setFixedWidth(qty_->fontMetrics().horizontalAdvance(QString("0000")) + 10);
  input->addWidget(qty_);
  input->addSpacing(2);
  input->addWidget(make_step("+", 1));
  col->addLayout(input);
  col->addSpacing(4);

  auto* qty_label = new QLabel(q(t("mk_qty")), this);
  qty_label->setFont(font(F_TEXT, 7));
  paint_text(qty_label, FAINT);
  col->addWidget(qty_label, 0, Qt::AlignRight);

  col->addSpacing(2);
  recent_row_ = new QWidget(this);
  recent_layout_ = new QHBoxLayout(recent_row_);
  recent_layout_->setContentsMargins(0, 0, 0, 0);
  recent_layout_->setSpacing(5);
  recent_layout_->addStretch(1);
  col->addWidget(recent_row_);
  col->addSpacing(4);

  result_row_ = new QWidget(this);
  auto* results = new QHBoxLayout(result_row_);
  results->setContentsMargins(0, 6, 0, 0);
  results->setSpacing(6);
  auto* result_label = new QLabel(q(t("mk_result")), result_row_);
  result_label->setFont(font(F_TEXT, 8));
  paint_text(result_label, DIM);
  results->addWidget(result_label);
  for (size_t i = 0; i < RESULTS.size(); ++i) {
    const std::string r(RESULTS[i]);
    auto* l = new ClickLabel(
        q(t("mk_res_" + r)),
        [this, r] { guarded(host_.log, "marker result", [&] { choose_result(r); }); }, result_row_);
    l->setFont(font(F_SEMI, 8));
    result_labels_[i] = l;
    results->addWidget(l);
  }
  results->addStretch(1);
  col->addWidget(result_row_);

  col->addSpacing(10);
  auto* foot = new QHBoxLayout;
  foot->setSpacing(0);
  auto* hint = new QLabel(q(t("mk_hint")), this);
  hint->setFont(font(F_TEXT, 7));
  paint_text(hint, FAINT);
  foot->addWidget(hint);
  foot->addStretch(1);
  foot->addSpacing(12);
  auto* skip_button = new ClickLabel(
      q(t("mk_skip")), [this] { guarded(host_.log, "marker skip", [&] { skip(); }); }, this);
  skip_button->setFont(font(F_TEXT, 9));
  paint_label(skip_button, RAISED, DIM, 12, 5);
  auto* save_button = new ClickLabel(
      q(t("mk_save")), [this] { guarded(host_.log, "marker save", [&] { save(); }); }, this);
  save_button->setFont(font(F_SEMI, 9));
  paint_label(save_button, ACCENT, BG, 14, 5);
  foot->addWidget(skip_button);
  foot->addSpacing(8);
  foot->addWidget(save_button);
  col->addLayout(foot);

  // Has to come after all widgets exist: it sets the item caption and text, fills the recent row,
  // shows or hides the result row and colours the kind and result labels.
  select_kind_(kind_, /*keep_text=*/false);
  // Key presses go to whichever child has the focus, so the filter sits on every child as well as
  // on the window. Recent names created later install it themselves in rebuild_recent_.
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
  installEventFilter(this);

  adjustSize();
  // Without an owner a nominal rectangle stands in: x is 60 + 360 + 12 = 432 and y is 200.
  const QRect o = host_.owner ? host_.owner->frameGeometry() : QRect(60, 200, BASE_W, 0);
  int x = o.x() + o.width() + 12;
  QScreen* screen = host_.owner ? host_.owner->screen() : QGuiApplication::primaryScreen();
  // QRect::right() is the last column inside the rectangle, so the edge is right() + 1. A window
  // that would cross it goes to the left of the owner instead, but not below x = 0.
  if (screen && x + width() > screen->geometry().right() + 1) x = std::max(0, o.x() - width() - 12);
  move(x, o.y());
  style_window(this);
  show();
  // The timer is bound to this object, so it does not fire once the dialog is destroyed; a dialog
  // closed but not yet deleted is caught by closed_ in focus_.
  QTimer::singleShot(MARKER_FOCUS_DELAY_MS, this,
                     [this] { guarded(host_.log, "marker focus", [&] { focus_(); }); });
}

// Rounds to the nearest point size with a floor of 7: at scale 1.15 size 11 becomes 12.65 and so
// 13, while at 0.9 size 7 becomes 6.3 and is held at 7.
int MarkerDialog::pt_(double size) const {
  return std::max(7, static_cast<int>(std::nearbyint(size * host_.scale)));
}

// The names remembered for one kind, in stored order, newest first as save() writes them. The
// lambda returns a copy of the list, and a missing key, a wrong type or an entry that is not a
// string is passed over rather than raising an error.
std::vector<std::string> MarkerDialog::recent_(const std::string& kind) const {
  std::vector<std::string> out;
  if (!host_.settings) return out;
  const Json list = host_.settings->root().read([&](const Json& doc) {
    auto it = doc.is_object() ? doc.find("marker_recent") : doc.end();
    if (it == doc.end() || !it->is_object()) return Json();
    auto k = it->find(kind);
    return k == it->end() ? Json() : *k;
  });
  if (!list.is_array()) return out;
  for (const Json& name : list)
    if (name.is_string()) out.push_back(name.get<std::string>());
  return out;
}

void MarkerDialog::select_kind_(std::string_view kind, bool keep_text) {
  kind_ = std::string(kind);
  item_label_->setText(q(t("mk_item_" + kind_)));
  // On opening, the newest name for the kind is filled in. When the user switches kind, the text
  // already typed is kept and only the suggestions change.
  if (!keep_text) {
    item_->clear();
    auto recent = recent_(kind_);
    if (!recent.empty()) item_->setText(q(recent.front()));
  }
  rebuild_recent_();
  result_row_->setVisible(kind_ == "craft");
  recolour_();
}

void MarkerDialog::recolour_() {
  for (size_t i = 0; i < KINDS.size(); ++i) {
    const bool on = KINDS[i] == kind_;
    paint_label(kind_labels_[i], on ? ACCENT : RAISED, on ? BG : DIM, 12, 5);
  }
  for (size_t i = 0; i < RESULTS.size(); ++i) {
    const bool on = RESULTS[i] == result_;
    paint_label(result_labels_[i], on ? result_colour(RESULTS[i]) : RAISED, on ? BG : DIM, 10, 4);
  }
}

void MarkerDialog::rebuild_recent_() {
  // The old labels are deleted later by the event loop, so the list of pointers is cleared at once
  // to keep them from being used again.
  for (QLabel* l : recent_labels_) l->deleteLater();
  recent_labels_.clear();
  auto recent = recent_(kind_);
  const int size = std::max(7, static_cast<int>(8 * host_.scale));
  for (size_t i = 0; i < recent.size() && i < MARKER_RECENT_SHOWN; ++i) {
    const std::string name = recent[i];
    auto* l = new ClickLabel(
        q(name), [this, name] { guarded(host_.log, "marker recent", [&] { use_recent(name); }); },
        recent_row_);
    l->setFont(qt_font(FontSpec{std::string(F_TEXT), size, {}}));
    paint_label(l, RAISED, FG, 8, 2);
    l->installEventFilter(this);
    // Inserting at index i keeps the stored order and leaves the trailing stretch from the
    // constructor behind the names.
    recent_layout_->insertWidget(static_cast<int>(i), l);
    recent_labels_.push_back(l);
  }
}

// isVisible() would also be false while the window itself is not shown; isHidden() tells only
// about the row.
bool MarkerDialog::result_row_shown() const { return !result_row_->isHidden(); }

std::vector<std::string> MarkerDialog::recent_shown() const {
  std::vector<std::string> out;
  for (QLabel* l : recent_labels_) out.push_back(l->text().toStdString());
  return out;
}

// Unknown kinds are ignored, since the kind becomes part of translation keys and of the settings.
void MarkerDialog::choose_kind(std::string_view kind) {
  if (std::find(KINDS.begin(), KINDS.end(), kind) == KINDS.end()) return;
  select_kind_(kind, /*keep_text=*/true);
}

void MarkerDialog::choose_result(std::string_view result) {
  if (std::find(RESULTS.begin(), RESULTS.end(), result) == RESULTS.end()) return;
  result_ = std::string(result);
  recolour_();
}

// Steps the quantity within 1 and the largest 64-bit value, counting unreadable text as 1. The
// limits are tested before adding, so the sum cannot overflow: for d = -1 a quantity of 1 is below
// 1 - d = 2 and stays 1, while 2 goes on to 2 - 1 = 1. The final max lifts a typed negative number
// to 1.
void MarkerDialog::change_quantity(int64_t d) {
  const int64_t n = whole_number(qty_->text().toStdString()).value_or(1);
  constexpr int64_t big = std::numeric_limits<int64_t>::max();
  const int64_t next = d > 0 && n > big - d ? big : (d < 0 && n < 1 - d ? 1 : n + d);
  qty_->setText(QString::number(std::max<int64_t>(1, next)));
}

void MarkerDialog::use_recent(const std::string& name) {
  item_->setText(q(name));
  item_->setFocus();
}

void MarkerDialog::focus_() {
  // The delayed call can arrive after save() or skip(), when taking the focus would pull it away
  // from the window just activated again.
  if (closed_) return;
  host_.activate(static_cast<uint64_t>(winId()));
  raise();
  activateWindow();
  item_->setFocus();
  item_->selectAll();
}

bool MarkerDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  auto* k = static_cast<QKeyEvent*>(event);
  // True swallows the key, so Enter, Escape and the up and down arrows do not also reach the
  // focused widget. Other keys return false and are typed as usual.
  bool handled = true;
  guarded(host_.log, "marker key", [&] {
    switch (k->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        save();
        break;
      case Qt::Key_Escape:
        skip();
        break;
      case Qt::Key_Up:
        change_quantity(1);
        break;
      case Qt::Key_Down:
        change_quantity(-1);
        break;
      default:
        handled = false;
    }
  });
  return handled;
}

// Writes the answers first, then the settings, and closes last. An unreadable or non-positive
// quantity is stored as 1, and an empty item is allowed.
void MarkerDialog::save() {
  if (closed_) return;
  const std::string item = item_->text().trimmed().toStdString();
  const int64_t qty = std::max<int64_t>(1, whole_number(qty_->text().toStdString()).value_or(1));
  // A result is written for crafting alone, although result_ keeps its value under the other
  // kinds.
  const std::string result = kind_ == "craft" ? result_ : std::string();
  // Set before any callback runs, so a second Enter or click cannot write the mark twice.
  closed_ = true;
  if (writer_) writer_(ts_, number_, MarkAnswer{kind_, item, qty, result});
  if (host_.settings) {
    host_.settings->change([&](Json& doc) {
      doc["marker_last"] = Json{{"kind", kind_}, {"result", result_}};
      // Without an item the kind and result are still remembered, but the recent names stay as
      // they are.
      if (item.empty()) return;
      Json& recent = doc["marker_recent"];
      if (!recent.is_object()) recent = Json::object();
      Json& list = recent[kind_];
      // The saved name goes to the front and its earlier copy is dropped, so saving "b" over a, b,
      // c gives b, a, c. The list stops at MARKER_RECENT_KEPT names, which pushes out the oldest.
      std::vector<Json> names{Json(item)};
      if (list.is_array())
        for (const Json& n : list)
          if (n != Json(item) && names.size() < MARKER_RECENT_KEPT) names.push_back(n);
      list = Json(names);
    });
  }
  if (host_.save) host_.save();
  std::string what =
      t("mk_" + kind_) + " · " + (item.empty() ? "-" : item) + " ×" + std::to_string(qty);
  if (!result.empty()) what += " · " + t("mk_res_" + result);
  if (host_.note) host_.note(t("mk_saved", {{"n", std::to_string(number_)}, {"what", what}}));
  close_();
}

void MarkerDialog::skip() {
  if (closed_) return;
  closed_ = true;
  // A skipped mark still gets its line, with time and number but no answers, so the moment stays
  // in the file. The settings are left untouched.
  if (writer_) writer_(ts_, number_, MarkAnswer{});
  if (host_.note) host_.note(t("mk_skipped", {{"n", std::to_string(number_)}}));
  close_();
}

void MarkerDialog::close_() {
  closed_ = true;
  hide();
  // Deferred because the call usually comes from a click or key handler of one of this window's
  // own children, which must survive until that handler returns.
  deleteLater();
  // Comes after hide(), so the earlier window takes the focus once this one is out of the way. It
  // has no value when no foreground window was found on opening.
  if (previous_) host_.activate(*previous_);
  if (done_) done_();
}

}  // namespace vantrel
