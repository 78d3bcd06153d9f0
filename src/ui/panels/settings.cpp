/*
 * Turns the model's current page into widgets and sends what the user does back to the model.
 * build() draws the navigation column and the page, and row_() and control_() make the widgets for
 * each row. A changed value goes through the row's handler, then rebuild_soon() queues a fresh
 * build that reads the page again, so the widgets hold no lasting state. The model reaches the
 * program through Forward, which passes its calls to the overlay but keeps redraws and delayed
 * calls tied to this window. Dragging by the head areas is handled in the event filter.
 */
#include "ui/panels/settings.hpp"

#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "hub/app.hpp"
#include "shell/i18n.hpp"
#include "shell/version.hpp"

namespace vantrel {

namespace {

constexpr std::string_view OFF_TRACK = "#2b303c";
constexpr std::string_view KNOB_ON = "#14110a";
constexpr std::string_view KNOB_OFF = "#9aa1b1";
constexpr std::string_view STRIP = "#12151c";

QColor qcol(std::string_view c) { return QColor(QString::fromUtf8(c.data(), qsizetype(c.size()))); }

// Window and Base get the same colour because plain widgets fill themselves with the first and
// text or scroll views with the second. Without autoFillBackground a plain child widget would show
// its parent's colour.
void flat(QWidget* w, std::string_view background, std::string_view text = FG) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, qcol(background));
  p.setColor(QPalette::WindowText, qcol(text));
  p.setColor(QPalette::Base, qcol(background));
  p.setColor(QPalette::Text, qcol(text));
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

// Goes through QString so letters beyond ASCII are raised too, which a byte-wise toupper would not
// do in UTF-8.
std::string upper_text(const std::string& s) {
  return QString::fromStdString(s).toUpper().toStdString();
}

// A kit icon in a square box.
class IconView : public QWidget {
 public:
  // The colour is copied into a string, so the view passed in need not outlive the widget. The box
  // side is rounded up to whole pixels so the icon is not cut off at the edge.
  IconView(std::string glyph, int points, std::string_view color, QWidget* parent = nullptr)
      : QWidget(parent), glyph_(std::move(glyph)), color_(color) {
    const int side = static_cast<int>(std::ceil(icon_box(points)));
    setFixedSize(side, side);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint_icon(p, glyph_, QRectF(rect()), qcol(color_));
  }

 private:
  std::string glyph_;
  std::string color_;
};

// The on/off switch: a rounded track and a round knob, flipped by a click.
class SwitchView : public QWidget {
 public:
  SwitchView(bool on, double sc, std::function<void(bool)> flip) : on_(on), flip_(std::move(flip)) {
    setFixedSize(scaled(38, sc), scaled(22, sc));
    setCursor(Qt::PointingHandCursor);
  }
  bool on() const { return on_; }
  // The state flips before the callback runs, so flip_ gets the new value and on() already agrees
  // with it.
  void click() {
    on_ = !on_;
    update();
    if (flip_) flip_(on_);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double h = height(), w = width();
    QPainterPath track;
    track.addRoundedRect(QRectF(0, 0, w, h), h / 2, h / 2);
    p.fillPath(track, qcol(on_ ? ACCENT : OFF_TRACK));
    // The knob keeps 3 pixels of track around it. With a 38 by 22 switch the radius is 8 and the
    // centre sits at x = 27 when on and x = 11 when off.
    const double r = h / 2 - 3;
    const double cx = on_ ? w - h / 2 : h / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(qcol(on_ ? KNOB_ON : KNOB_OFF));
    p.drawEllipse(QPointF(cx, h / 2), r, r);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // The release has to land inside the switch, so pulling the pointer off before letting go
    // cancels the click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) click();
  }

 private:
  bool on_;
  std::function<void(bool)> flip_;
};

// The slider: the value follows the pointer while pressed and is passed on at the release.
class SliderView : public QWidget {
 public:
  // Everything needed is copied out of the row, which belongs to a page that is gone once the body
  // is built. A value that is not a number starts at the low end.
  SliderView(const SettingsRow& row, double sc, FontSpec font, std::function<void(double)> done)
      : lo_(row.lo),
        hi_(row.hi),
        step_(row.step),
        format_(row.format),
        font_(std::move(font)),
        done_(std::move(done)) {
    value_ = row.value.is_number() ? row.value.get<double>() : lo_;
    setFixedSize(scaled(200, sc), scaled(26, sc));
    setCursor(Qt::PointingHandCursor);
  }
  double value() const { return value_; }
  // The press and release of a pointer at `x`, as a hand does it.
  void release_at(double x) {
    set_from(x);
    if (done_) done_(value_);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double y = height() / 2.0;
    const double x0 = 8, x1 = width() - 8 - 48;
    // The clamp keeps the knob on the track when the stored value lies outside the range, and a
    // range with no width draws it at the left instead of dividing by zero.
    const double f = hi_ > lo_ ? std::clamp((value_ - lo_) / (hi_ - lo_), 0.0, 1.0) : 0;
    const double xv = x0 + f * (x1 - x0);
    p.setPen(QPen(qcol(OFF_TRACK), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(x0, y), QPointF(x1, y));
    p.setPen(QPen(qcol(ACCENT), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(x0, y), QPointF(xv, y));
    p.setPen(Qt::NoPen);
    p.setBrush(qcol(FG));
    p.drawEllipse(QPointF(xv, y), 7, 7);
    p.setPen(qcol(FG));
    p.setFont(qt_font(font_));
    const QString text = QString::fromStdString(format_ ? format_(value_) : std::to_string(value_));
    // The text is right-aligned over the whole widget and falls into the 48 pixels the track
    // leaves free at its right end.
    p.drawText(QRectF(0, 0, width() - 2, height()), Qt::AlignRight | Qt::AlignVCenter, text);
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    // Until the release only value_ and the drawing change. Passing on each step would run the
    // row's handler and queue a rebuild that replaces the slider in the middle of the drag.
    pressed_ = true;
    set_from(e->position().x());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (pressed_) set_from(e->position().x());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (!pressed_ || e->button() != Qt::LeftButton) return;
    pressed_ = false;
    release_at(e->position().x());
  }

 private:
  // Maps the pointer to a fraction of the track, using the same end points as paintEvent; the two
  // must change together. With a width of 200 the track runs from 8 to 144, so x = 76 gives 0.5.
  // The fraction is not clamped here: a pointer left of the track gives a value below 0, one right
  // of it a value above 1.
  void set_from(double x) {
    const double x0 = 8, x1 = width() - 8 - 48;
    value_ = slider_value(x1 > x0 ? (x - x0) / (x1 - x0) : 0, lo_, hi_, step_);
    update();
  }
  double lo_, hi_, step_;
  std::function<std::string(double)> format_;
  FontSpec font_;
  std::function<void(double)> done_;
  double value_ = 0;
  bool pressed_ = false;
};

// A text field that commits on Enter and when it loses the focus.
class Field : public QLineEdit {
 public:
  // last_ starts as the text shown, so entering and leaving the field without a change commits
  // nothing.
  Field(const std::string& text, std::function<void(std::string)> commit)
      : commit_(std::move(commit)), last_(text) {
    setText(QString::fromStdString(text));
    QObject::connect(this, &QLineEdit::editingFinished, this, [this] { commit_now(); });
    // Enter comes before the end of editing: the text is committed first.
    QObject::connect(this, &QLineEdit::returnPressed, this, [this] {
      // Without an extra Enter action there is nothing to do here, as the editingFinished that
      // follows commits the text.
      if (!enter_) return;
      commit_now();
      enter_();
    });
  }
  // What Enter does beyond committing.
  void on_enter(std::function<void()> fn) { enter_ = std::move(fn); }

 private:
  // Enter raises both returnPressed and editingFinished, and losing the focus raises the latter
  // again. Comparing with last_ turns these into one commit per changed text. last_ is set before
  // the callback, so a commit arriving from within it finds nothing new.
  void commit_now() {
    const std::string now = text().toStdString();
    if (now == last_) return;
    last_ = now;
    if (commit_) commit_(now);
  }
  std::function<void()> enter_;
  std::function<void(std::string)> commit_;
  std::string last_;
};

}  // namespace

// The model's view of the window: the overlay's actions, with the redraws and posts of this
// window.
class SettingsWindow::Forward : public SettingsHost {
 public:
  Forward(SettingsWindow& w, std::unique_ptr<SettingsHost> o) : w_(w), own_(std::move(o)) {}
  void save() override { o_.save(); }
  void set_language(const std::string& code) override { o_.set_language(code); }
  double scale() const override { return o_.scale(); }
  void set_scale(double s) override { o_.set_scale(s); }
  void set_alpha(double a) override { o_.set_alpha(a); }
  void restore_alpha() override { o_.restore_alpha(); }
  bool mini_open(const std::string& key) const override { return o_.mini_open(key); }
  void toggle_mini(const std::string& key) override { o_.toggle_mini(key); }
  bool locked() const override { return o_.locked(); }
  void toggle_lock() override { o_.toggle_lock(); }
  void apply_clickthrough() override { o_.apply_clickthrough(); }
  void restart_hotkeys() override { o_.restart_hotkeys(); }
  std::vector<std::string> failed_hotkeys() const override { return o_.failed_hotkeys(); }
  void copy_obs() override { o_.copy_obs(); }
  void open_url(const std::string& url) override { o_.open_url(url); }
  void open_panel(const std::string& key) override { o_.open_panel(key); }
  void later(std::function<void()> fn, int delay_ms) override {
    // Callable from any thread: the post reaches the window only while it exists.
    w_.poster()([fn = std::move(fn), delay_ms](Panel& p) {
      if (delay_ms <= 0) return fn();
      // The panel is the timer's context object, so a call still waiting when the window is
      // destroyed is dropped.
      QTimer::singleShot(delay_ms, &p, fn);
    });
  }
  // The model asks for redraws from inside handlers of widgets that the redraw replaces, so the
  // request is queued and not carried out on the spot.
  void rebuild() override { w_.rebuild_soon(); }
  Updater* updater() override { return o_.updater(); }
  void install_update() override { o_.install_update(); }
  std::string hotkeys_unavailable() const override { return o_.hotkeys_unavailable(); }

 private:
  SettingsWindow& w_;
  std::unique_ptr<SettingsHost> own_;
  // Bound to *own_, so it has to stay declared after own_: members are initialised in the order of
  // their declaration.
  SettingsHost& o_ = *own_;
};

// Left and right variants and AltGr fold into one modifier name. Function keys are numbered from
// their distance to F1, so Key_F12 gives 11 + 1 and "F12". Qt's codes for A to Z and 0 to 9 equal
// their ASCII codes, which makes the cast to char valid. Other keys get Qt's own name for them.
std::string key_name(int key) {
  switch (key) {
    case Qt::Key_Control:
      return "Control";
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
      return "Alt";
    case Qt::Key_Shift:
      return "Shift";
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
      return "Meta";
    case Qt::Key_Escape:
      return "Escape";
    default:
      break;
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return "F" + std::to_string(key - Qt::Key_F1 + 1);
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
    return std::string(1, static_cast<char>(key));
  return QKeySequence(key).toString().toStdString();
}

// forward_ has to exist before model_, which is built on a reference to it; the order of the
// members in the class ensures that. The section is handed to the model, which keeps track of the
// current one.
SettingsWindow::SettingsWindow(PanelHost host, Hub& hub, Settings& settings,
                               std::unique_ptr<SettingsHost> overlay, SettingsFeatures features,
                               std::string section)
    : Panel(std::move(host), KEY, NAV_W + BODY_W),
      forward_(std::make_unique<Forward>(*this, std::move(overlay))),
      model_(
          std::make_unique<SettingsModel>(hub, settings, *forward_, features, std::move(section))) {
  setWindowTitle(QString::fromStdString(t("st_title")));
}

SettingsWindow::~SettingsWindow() {
  // The model's background actions end before the window they report to.
  model_.reset();
}

void SettingsWindow::go(const std::string& section) { model_->go(section); }

// Gives nullptr for an id the last build did not draw. The pointer should not be kept across a
// rebuild, since build() makes new widgets.
QWidget* SettingsWindow::control(const std::string& id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

// Several requests before the loop gets to them end in one rebuild. The flag is cleared before
// rebuild() runs, so a request made during the rebuild queues another one and is not lost.
void SettingsWindow::rebuild_soon() {
  if (rebuild_pending_) return;
  rebuild_pending_ = true;
  later([this] {
    rebuild_pending_ = false;
    rebuild();
  });
}

// The window takes the focus itself so that key presses reach keyPressEvent without a click first.
void SettingsWindow::showEvent(QShowEvent* e) {
  Panel::showEvent(e);
  activateWindow();
  setFocus(Qt::ActiveWindowFocusReason);
}

// Offers the key to the model under its plain name with the modifiers as flags. Only a key the
// model reports as used stops here; otherwise taken stays false and the panel's own handling gets
// it.
void SettingsWindow::keyPressEvent(QKeyEvent* e) {
  bool taken = false;
  guard("key", [&] {
    KeyPress press;
    const Qt::KeyboardModifiers m = e->modifiers();
    press.ctrl = m & Qt::ControlModifier;
    press.alt = m & Qt::AltModifier;
    press.shift = m & Qt::ShiftModifier;
    press.name = key_name(e->key());
    taken = model_->key(press);
  });
  if (!taken) Panel::keyPressEvent(e);
}

void SettingsWindow::drag_(QWidget* w) { w->installEventFilter(this); }

// Moves the window while one of the watched head areas is held. The press stores the pointer and
// window positions, and each move adds the pointer's whole way since then to the stored window
// position, so rounding cannot build up. Pressed at (500, 300) with the window at (100, 100), a
// pointer at (520, 310) puts the window at (120, 110).
bool SettingsWindow::eventFilter(QObject* watched, QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseButtonPress: {
      auto* m = static_cast<QMouseEvent*>(e);
      if (m->button() != Qt::LeftButton) break;
      drag_at_ = std::make_pair(m->globalPosition().toPoint(), pos());
      // The press is passed on, as it may turn out to be a plain click on the watched widget.
      return false;
    }
    case QEvent::MouseMove: {
      auto* m = static_cast<QMouseEvent*>(e);
      if (!drag_at_ || !(m->buttons() & Qt::LeftButton)) break;
      move(drag_at_->second + (m->globalPosition().toPoint() - drag_at_->first));
      return true;
    }
    case QEvent::MouseButtonRelease: {
      if (!drag_at_) break;
      // Only a window that ended up elsewhere has its position saved and the release swallowed. A
      // press and release without a move goes on as an ordinary click.
      const bool moved = pos() != drag_at_->second;
      drag_at_.reset();
      if (!moved) break;
      guard("save position", [this] {
        host_.settings.set(std::string(KEY) + "_xy", Json::array({pos().x(), pos().y()}));
        if (host_.save) host_.save();
      });
      return true;
    }
    default:
      break;
  }
  return Panel::eventFilter(watched, e);
}

void SettingsWindow::build() {
  // The map must hold only widgets of this build: rows of the previous section would otherwise
  // still be found under their ids.
  controls_.clear();
  auto* root = new QWidget;
  flat(root, SURFACE);
  auto* h = new QHBoxLayout(root);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  h->addWidget(nav_());
  h->addWidget(body_(), 1);
  root->setMinimumHeight(scaled(SETTINGS_MIN_H, sc()));
  body_layout()->addWidget(root);
}

QWidget* SettingsWindow::nav_() {
  auto* nav = new QWidget;
  flat(nav, BG);
  nav->setFixedWidth(scaled(NAV_W, sc()));
  auto* v = new QVBoxLayout(nav);
  v->setContentsMargins(0, pad(), 0, pad());
  v->setSpacing(2);

  auto* head = new QWidget;
  flat(head, BG);
  auto* hh = new QHBoxLayout(head);
  hh->setContentsMargins(pad(), 0, pad(), scaled(10, sc()));
  hh->setSpacing(scaled(8, sc()));
  hh->addWidget(new IconView(std::string(ICON_SETTINGS), font(F_ICON, 13).size, ACCENT));
  label(t("st_title"), {.color = FG, .size = 12, .family = F_SEMI, .background = BG, .wrap = false},
        hh);
  hh->addStretch(1);
  v->addWidget(head);
  drag_(head);
  drag_(nav);

  // The current section is told apart by its background, accent bar, icon colour and heavier font.
  // The bar is present in the other items too, in their background colour, so that the icons and
  // texts of all items line up.
  for (const std::string& id : model_->sections()) {
    const bool current = id == model_->section();
    std::string_view bg = current ? RAISED : BG;
    auto* item = new ClickLabel([this, id] { guard("section", [&] { go(id); }); });
    flat(item, bg);
    auto* ih = new QHBoxLayout(item);
    ih->setContentsMargins(0, 0, pad(), 0);
    ih->setSpacing(scaled(10, sc()));
    auto* bar = new QWidget;
    bar->setFixedWidth(3);
    flat(bar, current ? ACCENT : bg);
    ih->addWidget(bar);
    // The bar's 3 pixels and the layout's gap are taken off the padding in front of the icon, and
    // the result never goes below 0. A padding of 16 with a gap of 10 leaves 3.
    ih->addSpacing(pad() - 3 - scaled(10, sc()) > 0 ? pad() - 3 - scaled(10, sc()) : 0);
    std::string icon;
    for (const auto& s : SECTIONS)
      if (s.id == id) icon = s.icon;
    ih->addWidget(new IconView(icon, font(F_ICON, 11).size, current ? ACCENT : DIM));
    QLabel* l = label(t("st_" + id),
                      {.color = current ? FG : DIM,
                       .size = 9.5,
                       .family = current ? F_SEMI : F_TEXT,
                       .background = bg,
                       .wrap = false},
                      ih, QMargins(0, scaled(7, sc()), 0, scaled(7, sc())));
    item->set_text(l);
    ih->addStretch(1);
    v->addWidget(item);
    controls_["nav." + id] = item;
  }
  v->addStretch(1);
  label(std::string("Vantrel ") + VERSION,
        {.color = FAINT, .size = 8, .background = BG, .wrap = false}, v,
        QMargins(pad(), 0, pad(), 2));
  QLabel* hint = label(t("st_menu_hint"), {.color = FAINT, .size = 7.5, .background = BG}, v,
                       QMargins(pad(), 0, pad(), 0));
  hint->setMaximumWidth(scaled(NAV_W - 30, sc()) + 2 * pad());
  return nav;
}

QWidget* SettingsWindow::body_() {
  // The page is a local copy that ends with this call, so handlers that run later must hold their
  // own copies of what they need from its rows.
  const SettingsPage page = model_->page();
  auto* body = new QWidget;
  flat(body, SURFACE);
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, pad());
  v->setSpacing(0);

  auto* bar = new QWidget;
  flat(bar, SURFACE);
  auto* bh = new QHBoxLayout(bar);
  bh->setContentsMargins(pad(), pad(), pad(), 2);
  QLabel* title = label(page.title, {.color = FG, .size = 14, .family = F_SEMI, .wrap = false}, bh);
  bh->addStretch(1);
  // The close click is guarded like the other handlers here and only asks the panel to close
  // itself.
  auto* close = new ClickLabel([this] { guard("close", [this] { close_panel(); }); });
  auto* ch = new QHBoxLayout(close);
  ch->setContentsMargins(0, 0, 0, 0);
  ch->addWidget(new IconView(std::string(ICON_CLOSE), font(F_ICON, 9).size, FAINT));
  bh->addWidget(close, 0, Qt::AlignTop);
  controls_["close"] = close;
  v->addWidget(bar);
  drag_(bar);
  drag_(title);

  QLabel* sub = label(page.subtitle, {.color = DIM, .size = 8.5}, v, QMargins(pad(), 0, pad(), 10));
  sub->setMaximumWidth(scaled(BODY_W - 44, sc()) + 2 * pad());

  auto* content = new QWidget;
  flat(content, SURFACE);
  const int content_w = scaled(BODY_W - 30, sc());
  content->setFixedWidth(content_w);
  auto* cv = new QVBoxLayout(content);
  cv->setContentsMargins(0, 0, 0, 0);
  cv->setSpacing(0);
  for (const SettingsGroup& g : page.groups) {
    if (!g.title.empty())
      label(upper_text(g.title), {.color = FAINT, .size = 7.5, .family = F_NUM, .wrap = false}, cv,
            QMargins(2, 10, 0, 4));
    else
      cv->addSpacing(6);
    auto* frame = new QWidget;
    flat(frame, RAISED);
    auto* fv = new QVBoxLayout(frame);
    fv->setContentsMargins(0, 0, 0, 0);
    fv->setSpacing(0);
    // The first row of a group has no separator line above it; the others draw theirs.
    for (size_t i = 0; i < g.rows.size(); ++i) fv->addWidget(row_(g.rows[i], i == 0));
    cv->addWidget(frame);
  }
  // The wrapped texts make the height depend on the width, which the plain size hint ignores.
  content->setFixedHeight(cv->totalHeightForWidth(content_w));

  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  flat(scroll, SURFACE);
  flat(scroll->viewport(), SURFACE);
  scroll->setWidget(content);
  const QScreen* screen = this->screen() ? this->screen() : QApplication::primaryScreen();
  const int screen_h = screen ? screen->availableGeometry().height() : 800;
  // The page may take 82 percent of the usable screen height, less the space for what surrounds
  // the scroll area, but at least 100 pixels. With 1080 usable pixels and a scaled 150 of 150 this
  // is 885 - 150 = 735. If no screen is known, a height of 800 is assumed.
  const int limit = std::max(100, static_cast<int>(0.82 * screen_h) - scaled(150, sc()));
  const int content_h = content->sizeHint().height();
  // The width of the scroll bar is added only when the content is taller than the limit, so the
  // bar does not cover the rows and a short page keeps no empty strip. The height shrinks to the
  // content when that is lower.
  scroll->setFixedSize(
      content_w + scroll->verticalScrollBar()->sizeHint().width() * (content_h > limit ? 1 : 0),
      std::min(content_h, limit));
  // One unit per notch, as the rows are.
  scroll->verticalScrollBar()->setSingleStep(std::max(1, scaled(24, sc())));
  controls_["scroll"] = scroll;
  auto* holder = new QHBoxLayout;
  holder->setContentsMargins(pad(), 0, 0, 0);
  holder->addWidget(scroll);
  holder->addStretch(1);
  v->addLayout(holder);

  if (!model_->msg().empty()) {
    QLabel* m =
        label(model_->msg(), {.color = ACCENT, .size = 8.5}, v, QMargins(pad(), 8, pad(), 0));
    controls_["msg"] = m;
  }
  v->addStretch(1);
  return body;
}

QWidget* SettingsWindow::row_(const SettingsRow& r, bool first) {
  auto* w = new QWidget;
  flat(w, RAISED);
  auto* outer = new QVBoxLayout(w);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  if (!first) {
    auto* sep = new QWidget;
    sep->setFixedHeight(1);
    flat(sep, LINE);
    outer->addWidget(sep);
  }
  auto* h = new QHBoxLayout;
  const int side = scaled(12, sc());
  const int gap = scaled(8, sc());
  h->setContentsMargins(side, scaled(9, sc()), side, scaled(9, sc()));
  h->setSpacing(gap);
  outer->addLayout(h);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  h->addLayout(texts, 1);
  for (const SettingsButton& b : r.buttons) {
    // The handler is copied because the row is gone by the time of the click. Unlike a changed
    // value, a button press queues no redraw here and leaves that to the handler.
    auto press = b.on_press;
    ClickLabel* c = button(
        b.label,
        [this, press] {
          guard("button", [&] {
            if (press) press();
          });
        },
        b.primary, b.primary ? std::nullopt : std::optional<std::string_view>(OFF_TRACK), h);
    controls_[b.id] = c;
  }
  if (QWidget* c = control_(r)) {
    h->addWidget(c, 0, Qt::AlignVCenter);
    controls_[r.id] = c;
  }
  // Wrapped texts get a fixed size, so the row knows its height before it is laid out.
  int room = scaled(BODY_W - 30, sc()) - 2 * side;
  // Item 0 is the column of texts, so counting starts after it. Each button or control takes its
  // width and one gap: from 476 pixels a 38 pixel switch with a gap of 8 leaves 430. The switch
  // and the slider have a fixed size but no size hint, which is why the larger of hint and minimum
  // width is taken.
  for (int i = 1; i < h->count(); ++i)
    if (QWidget* c = h->itemAt(i)->widget())
      room -= std::max(c->sizeHint().width(), c->minimumWidth()) + gap;
  // With many buttons the texts still keep a readable width, even if the row then asks for more
  // than its share.
  room = std::max(room, scaled(120, sc()));
  if (!r.title.empty()) {
    QLabel* l = label(r.title, {.color = FG, .size = 9.5, .background = RAISED}, texts);
    l->setFixedSize(room, l->heightForWidth(room));
    texts->setAlignment(l, Qt::AlignLeft);
  }
  if (!r.desc.empty()) {
    QLabel* d = label(r.desc, {.color = DIM, .size = 8, .background = RAISED}, texts);
    // A description is kept to a narrower column than the title may use, so it wraps into short
    // lines in a row with much free space.
    const int dw = std::min(room, scaled(300, sc()));
    d->setFixedSize(dw, d->heightForWidth(dw));
    texts->setAlignment(d, Qt::AlignLeft);
  }
  return w;
}

// Makes the widget at the right end of a row, or returns nullptr when the row has none; row_()
// then adds and registers nothing. Widgets that change a value share the set handler below.
QWidget* SettingsWindow::control_(const SettingsRow& r) {
  // Holds a copy of on_set, since the row does not outlive the build. The redraw is requested
  // after the guarded call and is only queued, because the widget whose event is running would be
  // replaced by it.
  const auto set = [this, on_set = r.on_set](Json v) {
    guard("setting", [&] {
      if (on_set) on_set(v);
    });
    rebuild_soon();
  };
  switch (r.kind) {
    case RowKind::SWITCH:
      return new SwitchView(r.value.is_boolean() && r.value.get<bool>(), sc(),
                            [set](bool on) { set(on); });
    case RowKind::SLIDER:
      return new SliderView(r, sc(), font(F_NUM, 9), [set](double v) { set(v); });
    case RowKind::CHOICE: {
      auto* strip = new QWidget;
      flat(strip, STRIP);
      auto* sh = new QHBoxLayout(strip);
      sh->setContentsMargins(2, 2, 2, 2);
      sh->setSpacing(0);
      for (size_t i = 0; i < r.choices.size(); ++i) {
        // The segment at the marked index is highlighted; if no index matches, none is.
        const bool on = i == r.marked;
        const std::string_view bg = on ? ACCENT : STRIP;
        auto* c = new ClickLabel([set, v = r.choices[i].value] { set(v); });
        flat(c, bg);
        auto* ch = new QHBoxLayout(c);
        ch->setContentsMargins(scaled(9, sc()), scaled(3, sc()), scaled(9, sc()), scaled(3, sc()));
        c->set_text(label(r.choices[i].label,
                          {.color = on ? KNOB_ON : DIM,
                           .size = 8.5,
                           .family = F_SEMI,
                           .background = bg,
                           .wrap = false},
                          ch));
        sh->addWidget(c);
        // Each segment is registered under the row id and its index, such as ".0" after the id for
        // the first; the strip as a whole gets the plain id in row_().
        controls_[r.id + "." + std::to_string(i)] = c;
      }
      return strip;
    }
    case RowKind::FIELD: {
      // A value that is not a string is shown as its JSON text, so the number 5 appears as "5".
      // What is committed is a string in either case.
      auto* f = new Field(r.value.is_string() ? r.value.get<std::string>() : r.value.dump(),
                          [set](std::string text) { set(text); });
      f->setFont(qt_font(font(F_TEXT, 9)));
      if (r.secret) f->setEchoMode(QLineEdit::Password);
      f->setStyleSheet(QString("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                               " padding: 3px 6px; selection-background-color: %4;"
                               " lineedit-password-character: 8226; }"
                               " QLineEdit:focus { border: 1px solid %4; }")
                           .arg(QString::fromUtf8(STRIP.data(), STRIP.size()),
                                QString::fromUtf8(FG.data(), FG.size()),
                                QString::fromUtf8(LINE.data(), LINE.size()),
                                QString::fromUtf8(ACCENT.data(), ACCENT.size())));
      QFontMetricsF m(f->font());
      const int chars = r.chars > 0 ? r.chars : 24;
      // The width is measured in average characters, 24 if the row names no count. The extra 14
      // pixels equal the 6 of padding and 1 of border on both sides.
      f->setFixedWidth(static_cast<int>(std::ceil(m.averageCharWidth() * chars)) + 14);
      // Enter in the password field also signs in. Field commits the text before this runs, so the
      // model has the new password by then.
      if (r.id == "account.password")
        f->on_enter([this] { guard("sign-in", [this] { model_->press("login"); }); });
      return f;
    }
    case RowKind::KEY: {
      // The action is what follows the first dot of the row id. In an id without a dot, find()
      // gives npos, adding 1 wraps it to 0, and the whole id is used.
      const std::string action = r.id.substr(r.id.find('.') + 1);
      const std::string_view bg = r.capturing ? ACCENT : STRIP;
      auto* k = new ClickLabel([this, action] {
        guard("capture", [&] { model_->capture(action); });
        // The window takes the focus so that the next key press reaches keyPressEvent and the
        // capture, and not a text field that was being edited.
        setFocus(Qt::OtherFocusReason);
      });
      flat(k, bg);
      auto* kh = new QHBoxLayout(k);
      kh->setContentsMargins(scaled(8, sc()), scaled(3, sc()), scaled(8, sc()), scaled(3, sc()));
      k->set_text(label(r.value_text,
                        {.color = r.capturing ? KNOB_ON : FG,
                         .size = 9,
                         .family = F_NUM,
                         .background = bg,
                         .wrap = false,
                         .chars = 14},
                        kh));
      return k;
    }
    case RowKind::BUTTONS:
      // The buttons of such a row were already added by row_(), which handles them for rows of any
      // kind.
      return nullptr;
    case RowKind::TEXT: {
      // An empty text gets no holder, which leaves its space to the title and description.
      if (r.value_text.empty()) return nullptr;
      auto* holder = new QWidget;
      flat(holder, RAISED);
      auto* hl = new QHBoxLayout(holder);
      hl->setContentsMargins(0, 0, 0, 0);
      label(r.value_text, {.color = r.tone, .size = 8.5, .background = RAISED, .wrap = false}, hl);
      return holder;
    }
  }
  return nullptr;
}

}  // namespace vantrel
