/*
 * Gives small frameless side windows their position, dragging, styled rows and a way back from
 * other threads. The constructor restores the saved position but adds no content; rebuild()
 * empties the body layout and refills it through build(), which can use header(), section(),
 * button() and footer_msg(). Work handed to spawn() reports back through poster(), whose calls
 * pass through a mutex-guarded link shared with the window, so a late result is dropped once the
 * window is closed or destroyed. A finished drag stores the position under the key that place()
 * reads next time.
 */
#include "ui/panels/side_window.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "shell/text.hpp"
#include "ui/native.hpp"
#include "ui/overlay_draw.hpp"

namespace vantrel {

namespace {

QString q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

class ClickLabel : public QLabel {
 public:
  ClickLabel(const QString& text, QWidget* parent, std::function<void()> left,
             std::function<void()> right)
      : QLabel(text, parent), left_(std::move(left)), right_(std::move(right)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    // A release outside the label does nothing, so a press can be cancelled by sliding off before
    // letting go.
    if (!rect().contains(e->position().toPoint())) return;
    // The action may destroy this label (a rebuild): nothing of it is touched afterwards.
    if (e->button() == Qt::LeftButton && left_) {
      // Runs a local copy, because destroying the label would also destroy left_ while it is
      // executing.
      auto fn = left_;
      fn();
    } else if (e->button() == Qt::RightButton && right_) {
      auto fn = right_;
      fn();
    }
  }

 private:
  std::function<void()> left_, right_;
};

}  // namespace

// Scales a font size and rounds it, with a floor of 7 to keep text readable: 9 at scale 1.25 gives
// 11, while 7 at 0.75 rounds to 5 and is raised to 7.
int side_points(double size, double scale) {
  return std::max(7, static_cast<int>(std::nearbyint(size * scale)));
}

QLabel* click_label(const std::string& text, QWidget* parent, std::function<void()> left,
                    std::function<void()> right) {
  return new ClickLabel(q(text), parent, std::move(left), std::move(right));
}

SideWindow::SideWindow(SideHost host, std::string key, int width)
    : QWidget(host.owner,
              Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool),
      host_(std::move(host)),
      key_(std::move(key)),
      pad_(static_cast<int>(14 * host_.scale)),
      width_(static_cast<int>(width * host_.scale)),
      link_(std::make_shared<Link>()) {
  link_->window = this;
  setObjectName(q(key_));
  // The selector names this window's object name, so the background rule does not cascade to child
  // widgets.
  setStyleSheet(QString("QWidget#%1 { background: %2; }").arg(q(key_), q(SURFACE)));
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor(q(SURFACE)));
  setPalette(p);
  setFixedWidth(width_);
  body_ = new QVBoxLayout(this);
  body_->setContentsMargins(0, 0, 0, 0);
  body_->setSpacing(0);
  place();
  style_window(this);
}

SideWindow::~SideWindow() {
  // Waits for a poster that is in the middle of queuing a call; later ones find null and return.
  std::lock_guard lock(link_->mu);
  link_->window = nullptr;
}

void SideWindow::place() {
  std::optional<QPoint> at;
  if (host_.settings) {
    const Json saved = host_.settings->root().read([&](const Json& doc) {
      auto it = doc.is_object() ? doc.find(key_ + "_xy") : doc.end();
      return it == doc.end() ? Json() : *it;
    });
    // Anything but an array of exactly two integers is ignored, and the fallback beside the owner
    // applies.
    if (saved.is_array() && saved.size() == 2 && saved[0].is_number_integer() &&
        saved[1].is_number_integer())
      at = QPoint(saved[0].get<int>(), saved[1].get<int>());
  }
  if (!at && host_.owner) {
    const QRect g = host_.owner->frameGeometry();
    // QRect::right() is the last column inside the frame, so 1 is added before the 12 pixel gap:
    // an owner at x 100 and 400 wide has right() 499, which puts this window at 512.
    at = QPoint(g.right() + 1 + 12, g.top());
  }
  if (at) move(*at);
}

void SideWindow::rebuild() {
  while (QLayoutItem* item = body_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // A click on it may still be on the stack: it goes later, but out of the window now.
      w->hide();
      // Unparenting takes the old widget out of findChildren(), so texts() no longer sees it even
      // though its deletion is still pending.
      w->setParent(nullptr);
      w->deleteLater();
    }
    // Deleting a layout item frees only the item, not the widget it held.
    delete item;
  }
  build();
  adjustSize();
}

void SideWindow::later(std::function<void()> fn) { poster()(std::move(fn)); }

SideWindow::Post SideWindow::poster() const {
  // Captures the shared link instead of this, so the returned function may outlive the window and
  // be called from a worker thread. The lock is held until the call is queued, which keeps the
  // destructor from finishing in between.
  return [link = link_](std::function<void()> fn) {
    std::lock_guard lock(link->mu);
    if (!link->window) return;
    SideWindow* w = link->window;
    // Posted to the window: Qt drops the call when the window is deleted first.
    QMetaObject::invokeMethod(
        w, [w, fn = std::move(fn)] { w->guard("later", fn); }, Qt::QueuedConnection);
  };
}

void SideWindow::spawn(std::string name, std::function<void(std::stop_token)> job) {
  if (host_.workers) {
    host_.workers->spawn(std::move(name), std::move(job));
  } else {
    // Without workers the job runs before spawn() returns, with an empty stop token that never
    // reports a stop request.
    job({});
  }
}

void SideWindow::close_panel() {
  if (closing_) return;
  // Set before anything else, so a repeated or nested close returns early and host_.closed runs at
  // most once.
  closing_ = true;
  hide();
  {
    std::lock_guard lock(link_->mu);
    // Cuts off posters as soon as the window closes, even if the object lives on for a while.
    link_->window = nullptr;
  }
  if (host_.closed) host_.closed();
}

std::vector<std::string> SideWindow::texts() const {
  std::vector<std::string> out;
  for (QLabel* l : findChildren<QLabel*>()) {
    // Checks the label's own hidden flag, not its visibility on screen, so texts can be read
    // before the window is shown.
    if (l->isHidden()) continue;
    if (!l->text().isEmpty()) out.push_back(l->text().toStdString());
  }
  return out;
}

QFont SideWindow::font(double size, std::string_view family, bool bold) const {
  FontSpec spec{std::string(family), side_points(size, sc()), {}};
  if (bold) spec.styles.push_back("bold");
  return qt_font(spec);
}

QWidget* SideWindow::row(int above, int below, int spacing) {
  auto* w = new QWidget(this);
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(pad_, above, pad_, below);
  l->setSpacing(spacing);
  body_->addWidget(w);
  return w;
}

void SideWindow::drag_handle(QWidget* w) { w->installEventFilter(this); }

void SideWindow::header(const std::string& title) {
  QWidget* head = row(pad_, 4);
  // The cast relies on row() giving its widget a QHBoxLayout.
  auto* l = static_cast<QHBoxLayout*>(head->layout());
  QLabel* t = label(head, title, FG, 11, F_SEMI, SURFACE, false);
  l->addWidget(t, 1);
  QLabel* x = click_label("", head, [this] { close_panel(); });
  const int side = static_cast<int>(std::ceil(icon_box(side_points(8, sc()))));
  QPixmap pm(side, side);
  pm.fill(Qt::transparent);
  {
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    paint_icon(p, ICON_CLOSE, QRectF(0, 0, side, side), QColor(q(FAINT)));
  }
  x->setPixmap(pm);
  x->setObjectName("close");
  l->addWidget(x, 0, Qt::AlignRight | Qt::AlignVCenter);
  drag_handle(head);
  // The stretched title covers much of the row and receives the mouse first, so it needs the
  // filter as well as the row.
  drag_handle(t);
}

QLabel* SideWindow::label(QWidget* parent, const std::string& text, std::string_view colour,
                          double size, std::string_view family, std::string_view background,
                          bool wrap) {
  auto* l = new QLabel(q(text), parent ? parent : this);
  l->setFont(font(size, family));
  l->setStyleSheet(QString("QLabel { background: %1; color: %2; }").arg(q(background), q(colour)));
  l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  l->setTextFormat(Qt::PlainText);
  if (wrap) {
    l->setWordWrap(true);
    // Leaves the side padding free: a window 300 wide with padding 14 wraps at 272.
    l->setMaximumWidth(width_ - 2 * pad_);
  }
  return l;
}

QLabel* SideWindow::button(QWidget* parent, const std::string& text, std::function<void()> action,
                           bool primary, std::string_view background) {
  QLabel* b = click_label(text, parent ? parent : this, std::move(action));
  // primary overrides a given background; an empty background falls back to RAISED.
  const std::string_view bg = primary ? ACCENT : (background.empty() ? RAISED : background);
  b->setFont(font(9, F_SEMI));
  b->setTextFormat(Qt::PlainText);
  b->setStyleSheet(QString("QLabel { background: %1; color: %2; padding: 5px 12px; }")
                       .arg(q(bg), q(primary ? BG : FG)));
  return b;
}

void SideWindow::section(const std::string& text) {
  QWidget* r = row(12, 4);
  QLabel* l = label(r, upper(text), FAINT, 7, F_NUM, SURFACE, false);
  r->layout()->addWidget(l);
}

void SideWindow::footer_msg() {
  if (!msg.empty()) {
    QWidget* r = row(6, 0);
    QLabel* l = label(r, msg, ACCENT, 8);
    l->setObjectName("msg");
    r->layout()->addWidget(l);
  }
  // Added with or without a message, so this belongs at the end of the build.
  body_->addSpacing(pad_);
}

void SideWindow::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    guard("key", [this] { close_panel(); });
    return;
  }
  QWidget::keyPressEvent(e);
}

bool SideWindow::eventFilter(QObject* watched, QEvent* event) {
  auto* me = dynamic_cast<QMouseEvent*>(event);
  if (!me || me->button() == Qt::RightButton) return QWidget::eventFilter(watched, event);
  const QPoint global = me->globalPosition().toPoint();
  if (event->type() == QEvent::MouseButtonPress && me->button() == Qt::LeftButton) {
    // Keeps the pointer and window positions at the press. Global coordinates are needed because
    // local ones shift as the window moves.
    drag_ = {global, pos()};
    return true;
  }
  if (event->type() == QEvent::MouseMove && drag_) {
    // Measured from the press, not the previous move, so errors cannot add up: press at (500, 300)
    // with the window at (100, 50), drag to (520, 290), and it lands at (120, 40).
    move(drag_->second + (global - drag_->first));
    return true;
  }
  if (event->type() == QEvent::MouseButtonRelease && drag_) {
    drag_.reset();
    guard("drag", [this] {
      // Written once per drag, on release, as the two-integer array place() accepts.
      if (host_.settings) host_.settings->root().set(key_ + "_xy", Json::array({x(), y()}));
      if (host_.save) host_.save();
    });
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace vantrel
