/*
 * A frameless window that stays on top, whose whole content is one body widget, thrown away and
 * built again on each change. rebuild makes an empty body, lets build fill it through helpers such
 * as label, button, tabs, tiles and box, and then fixes the window's size to the result. Helpers
 * append to body_layout_ unless handed another layout, so they need a body to exist. Clicks on the
 * controls made here run through guard, and work on other threads comes back through poster, which
 * does nothing once the window is gone. The position is read from the settings in the constructor
 * and stored after each drag.
 */
#include "ui/panel.hpp"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <cmath>

#include "platform/thread.hpp"
#include "ui/native.hpp"
#include "ui/overlay_draw.hpp"

namespace vantrel {

namespace {

// The length is passed along because a string_view need not end in a zero byte.
QColor qc(std::string_view c) { return QColor(QString::fromUtf8(c.data(), qsizetype(c.size()))); }

// The close glyph of the head row, drawn by the kit.
class Glyph : public QWidget {
 public:
  Glyph(std::string_view glyph, int points, std::string_view color, std::function<void()> action)
      : glyph_(glyph), color_(color), action_(std::move(action)) {
    // Rounded up so that the square is never smaller than the icon's box.
    const int side = static_cast<int>(std::ceil(icon_box(points)));
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paint_icon(p, glyph_, QRectF(rect()), qc(color_));
  }
  void mousePressEvent(QMouseEvent* e) override { pressed_ = e->button() == Qt::LeftButton; }
  void mouseReleaseEvent(QMouseEvent* e) override {
    const bool inside = rect().contains(e->position().toPoint());
    // A click counts only if the left button went down on the glyph and came up inside it.
    // pressed_ is written after the action returns, so the action must not delete the glyph on the
    // spot.
    if (pressed_ && inside && e->button() == Qt::LeftButton && action_) action_();
    pressed_ = false;
  }

 private:
  std::string glyph_;
  std::string color_;
  std::function<void()> action_;
  bool pressed_ = false;
};

}  // namespace

// The palette alone would leave a child widget transparent; setAutoFillBackground makes Qt fill it
// with the Window colour.
void paint_flat(QWidget* w, std::string_view background, std::string_view text) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, qc(background));
  p.setColor(QPalette::WindowText, qc(text));
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

// The head row and the title move the window.
class DragHandle : public QObject {
 public:
  explicit DragHandle(Panel* panel) : QObject(panel), panel_(panel) {}

 protected:
  // Screen coordinates are used because the window moves under the pointer, which would shift
  // local ones. Returning true keeps the event from the watched widget.
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() != Qt::LeftButton) return false;
        panel_->drag_press_(m->globalPosition().toPoint());
        return true;
      }
      case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(e);
        // buttons() holds what is down during the move; button() is always NoButton for move
        // events.
        if (!(m->buttons() & Qt::LeftButton)) return false;
        panel_->drag_move_(m->globalPosition().toPoint());
        return true;
      }
      case QEvent::MouseButtonRelease: {
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() != Qt::LeftButton) return false;
        panel_->drag_release_();
        return true;
      }
      default:
        return false;
    }
  }

 private:
  Panel* panel_;
};

CanvasView::CanvasView(int w, int h, std::string_view background, QWidget* parent)
    : QWidget(parent), background_(background) {
  // At least one pixel each way, so a zero or negative size still gives a valid widget.
  setFixedSize(std::max(w, 1), std::max(h, 1));
  // Tells Qt not to clear the background before painting, so paintEvent has to fill the whole
  // rectangle before it draws the display list.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CanvasView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), qc(background_));
  paint(p, c_);
}

ClickLabel::ClickLabel(std::function<void()> action, QWidget* parent, std::function<void()> right)
    : QWidget(parent), action_(std::move(action)), right_(std::move(right)) {
  setCursor(Qt::PointingHandCursor);
}

void ClickLabel::click() {
  if (action_) action_();
}

void ClickLabel::mousePressEvent(QMouseEvent* e) {
  // The right button counts only when a right-click action was given. The button is remembered, so
  // pressing one and releasing another starts nothing.
  const bool used = e->button() == Qt::LeftButton || (e->button() == Qt::RightButton && right_);
  pressed_ = used ? e->button() : Qt::NoButton;
}

void ClickLabel::mouseReleaseEvent(QMouseEvent* e) {
  const bool inside = rect().contains(e->position().toPoint());
  const bool go = pressed_ != Qt::NoButton && inside && e->button() == pressed_;
  // Cleared before the action runs, so no member is written after it returns.
  pressed_ = Qt::NoButton;
  if (!go) return;
  if (e->button() == Qt::LeftButton) {
    click();
  } else {
    // The action may rebuild the window: a copy keeps it alive while it runs.
    auto fn = right_;
    fn();
  }
}

std::optional<QPoint> saved_position(const SettingsSection& settings, const std::string& key) {
  // The lambda returns a copy, so the checks below work outside the read. A document that is not
  // an object compares end() with end() and yields null, which the array test then rejects.
  const Json v = settings.read([&](const Json& doc) {
    auto it = doc.is_object() ? doc.find(key + "_xy") : doc.end();
    return it == doc.end() ? Json() : *it;
  });
  if (!v.is_array() || v.size() != 2) return std::nullopt;
  auto x = json_as<int>(v[0]), y = json_as<int>(v[1]);
  if (!x || !y) return std::nullopt;
  return QPoint(*x, *y);
}

QPoint panel_position(const SettingsSection& settings, const std::string& key,
                      const QRect& overlay) {
  // Without a usable saved position the panel opens right of the overlay, level with its top: an
  // overlay at x 100 and 400 wide puts it at 500 plus PANEL_GAP.
  if (auto p = saved_position(settings, key)) return *p;
  return {overlay.x() + overlay.width() + PANEL_GAP, overlay.y()};
}

// The base class reads host.owner before `host` is moved into host_, and the later initialisers
// read host_. A scale of zero or less falls back to 1.0, and scaled sizes are cut to whole pixels:
// at 1.25 the padding of 14 becomes 17.5, then 17.
Panel::Panel(PanelHost host, std::string key, int base_width)
    : QWidget(host.owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      host_(std::move(host)),
      key_(std::move(key)),
      sc_(host_.scale > 0 ? host_.scale : 1.0),
      pad_(static_cast<int>(14 * sc_)),
      width_(static_cast<int>(base_width * sc_)),
      link_(std::make_shared<Link>()) {
  link_->panel = this;
  setAttribute(Qt::WA_DeleteOnClose, false);
  paint_flat(this, SURFACE);
  setFocusPolicy(Qt::StrongFocus);
  outer_ = new QVBoxLayout(this);
  outer_->setContentsMargins(0, 0, 0, 0);
  outer_->setSpacing(0);
  move(panel_position(host_.settings, key_, host_.overlay));
}

Panel::~Panel() {
  // Waits for a poster that is just posting, then blanks the pointer so that later ones give up.
  // Calls already queued for this object are discarded by Qt when it is destroyed.
  std::lock_guard lock(link_->mu);
  link_->panel = nullptr;
}

// The constructor leaves the window without a body, so this has to run before there is anything to
// show.
void Panel::finish_() {
  guard("build", [this] { rebuild(); });
  style_window(this);
}

FontSpec panel_font(std::string_view family, double size, double scale,
                    std::vector<std::string> styles) {
  // Rounded to whole points and never below PANEL_MIN_FONT: size 9 at scale 1.25 is 11.25, so 11
  // if the minimum allows it.
  const int pt = std::max(PANEL_MIN_FONT, static_cast<int>(std::nearbyint(size * scale)));
  return FontSpec{std::string(family), pt, std::move(styles)};
}

FontSpec Panel::font(std::string_view family, double size, std::vector<std::string> styles) const {
  return panel_font(family, size, sc_, std::move(styles));
}

void Panel::rebuild() {
  if (body_) {
    // The click that asked for this may still be running inside the old body.
    body_->hide();
    outer_->removeWidget(body_);
    body_->deleteLater();
  }
  body_ = new QWidget(this);
  paint_flat(body_, SURFACE);
  body_layout_ = new QVBoxLayout(body_);
  body_layout_->setContentsMargins(0, 0, 0, 0);
  body_layout_->setSpacing(0);
  body_layout_->setSizeConstraint(QLayout::SetMinimumSize);
  outer_->addWidget(body_);
  // body_ and body_layout_ have to be set by now, as the helpers build calls add to them. The size
  // is taken afterwards, when all content is in.
  build();
  size_to_body_();
}

void Panel::size_to_body_() {
  // Width first: the height of wrapped labels depends on it, so the layout is asked for its height
  // at exactly this width.
  body_->setFixedWidth(width_);
  outer_->activate();
  int h = body_layout_->hasHeightForWidth() ? body_layout_->totalHeightForWidth(width_)
                                            : body_layout_->totalSizeHint().height();
  h = std::max(h, 1);
  body_->setFixedHeight(h);
  setFixedSize(width_, h);
}

// Only hides the window; what happens to the object is up to the host, which is told the panel's
// key.
void Panel::close_panel() {
  hide();
  if (host_.closed) host_.closed(key_);
}

void Panel::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    guard("key", [this] { close_panel(); });
    return;
  }
  QWidget::keyPressEvent(e);
}

// Runs `fn` from the event loop after the current handler has returned, and not at all if the
// panel is destroyed first.
void Panel::later(std::function<void()> fn) {
  poster()([fn = std::move(fn)](Panel&) { fn(); });
}

Panel::Poster Panel::poster() const {
  // The returned function holds the shared link rather than the panel, so another thread may keep
  // it longer than the window lives. With the panel gone, `fn` is dropped without notice.
  return [link = link_](std::function<void(Panel&)> fn) {
    // Held while posting, so the window cannot go between the check and the post.
    std::lock_guard lock(link->mu);
    Panel* p = link->panel;
    if (!p) return;
    QMetaObject::invokeMethod(
        p, [p, fn = std::move(fn)] { p->guard("later", [&] { fn(*p); }); }, Qt::QueuedConnection);
  };
}

void Panel::background(std::string name, std::function<void()> work) {
  if (host_.background) {
    host_.background(std::move(name), std::move(work));
    return;
  }
  // The thread is detached and may outlast the panel, so `work` must not touch the panel directly
  // but report through a poster taken beforehand.
  start_thread(std::move(name), host_.log, [work = std::move(work)](std::stop_token) {
    work();
  }).detach();
}

void Panel::spawn(std::string name, std::function<void(std::stop_token)> job) {
  if (host_.workers) {
    host_.workers->spawn(std::move(name), std::move(job));
    return;
  }
  // A default stop_token never reports a stop, so on this path the job runs until it ends by
  // itself.
  background(std::move(name), [job = std::move(job)] { job(std::stop_token()); });
}

void Panel::drag_press_(QPoint global) { drag_ = std::make_pair(global, pos()); }

void Panel::drag_move_(QPoint global) {
  if (!drag_) return;
  // Measured from where the drag began rather than added up step by step, so no error builds up.
  // Pressed at (500, 300) with the window at (480, 290), a pointer at (530, 310) puts the window
  // at (510, 300).
  move(drag_->second + (global - drag_->first));
}

// A release without a recorded press is ignored. The position is stored once per drag, under the
// same key saved_position reads.
void Panel::drag_release_() {
  if (!drag_) return;
  drag_.reset();
  guard("save position", [this] {
    host_.settings.set(key_ + "_xy", Json::array({pos().x(), pos().y()}));
    if (host_.save) host_.save();
  });
}

QWidget* Panel::header(const std::string& title) {
  auto* head = new QWidget(body_);
  paint_flat(head, SURFACE);
  auto* h = new QHBoxLayout(head);
  h->setContentsMargins(pad_, pad_, pad_, 4);
  h->setSpacing(8);
  QLabel* t = label(title, {.color = FG, .size = 11, .family = F_SEMI, .wrap = false}, h);
  h->addStretch(1);
  auto* close = new Glyph(ICON_CLOSE, font(F_ICON, 8).size, FAINT,
                          [this] { guard("close", [this] { close_panel(); }); });
  close->setObjectName("close");
  h->addWidget(close, 0, Qt::AlignVCenter);
  // The filter goes on the head row and the title but not on the close glyph, so pressing the
  // glyph starts no drag.
  auto* drag = new DragHandle(this);
  head->installEventFilter(drag);
  t->installEventFilter(drag);
  body_layout_->addWidget(head);
  return head;
}

QLabel* Panel::label(const std::string& text, const TextStyle& style, QBoxLayout* into,
                     std::optional<QMargins> margins) {
  QBoxLayout* layout = into ? into : body_layout_;
  auto* l = new QLabel;
  // Keeps a text that contains markup from being read as rich text.
  l->setTextFormat(Qt::PlainText);
  l->setText(QString::fromStdString(text));
  l->setFont(qt_font(font(style.family, style.size, style.styles)));
  paint_flat(l, style.background, style.color);
  l->setWordWrap(style.wrap);
  l->setAlignment((style.right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  // Explicit margins win. Otherwise a label in a given layout gets none, as that layout sets its
  // own, and one placed straight in the body gets the side padding.
  l->setContentsMargins(margins ? *margins : (into ? QMargins() : QMargins(pad_, 0, pad_, 0)));
  // Reserves room for `chars` digits so that columns line up: five zeros of 7.3 pixels make 36.5,
  // so 37, plus the margins. Font and margins must already be set, since both are measured here.
  if (style.chars > 0) {
    QFontMetricsF m(l->font());
    l->setMinimumWidth(static_cast<int>(std::ceil(m.horizontalAdvance('0') * style.chars)) +
                       l->contentsMargins().left() + l->contentsMargins().right());
  }
  if (!style.wrap) l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  layout->addWidget(l);
  return l;
}

ClickLabel* Panel::button(const std::string& text, std::function<void()> action, bool primary,
                          std::optional<std::string_view> background, QBoxLayout* into) {
  // An explicit background beats the one `primary` would choose; the inner label gets the same
  // colour because it paints its own background.
  const std::string_view bg = background ? *background : primary ? ACCENT : RAISED;
  auto* b = new ClickLabel([this, action = std::move(action)] { guard("button", action); });
  paint_flat(b, bg);
  auto* l = new QHBoxLayout(b);
  l->setContentsMargins(12, 5, 12, 5);
  QLabel* t = label(
      text,
      {.color = primary ? BG : FG, .size = 9, .family = F_SEMI, .background = bg, .wrap = false},
      l);
  b->set_text(t);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  (into ? into : body_layout_)->addWidget(b);
  return b;
}

QWidget* Panel::section(const std::string& text) {
  QLabel* l = label(upper(text), {.color = FAINT, .size = 7, .family = F_NUM, .wrap = false},
                    nullptr, QMargins(pad_, 12, pad_, 4));
  return l;
}

void Panel::footer_msg() {
  // The message line appears only when there is one; the space at the bottom is added either way.
  if (!msg_.empty())
    label(msg_, {.color = ACCENT, .size = 8}, nullptr, QMargins(pad_, 6, pad_, 0))
        ->setObjectName("msg");
  space(pad_);
}

QWidget* Panel::tabs(const std::vector<std::pair<std::string, bool>>& items,
                     std::function<void(size_t)> pick, int above, int below) {
  auto* block = new QWidget(body_);
  paint_flat(block, SURFACE);
  auto* v = new QVBoxLayout(block);
  v->setContentsMargins(pad_, above, pad_, below);
  v->setSpacing(4);
  // Long names would push the window wider than it is: the tabs that do not fit go on below.
  const int room = width_ - 2 * pad_;
  QHBoxLayout* r = nullptr;
  int used = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const bool on = items[i].second;
    auto* b = new ClickLabel([this, pick, i] { guard("tab", [&] { pick(i); }); });
    paint_flat(b, on ? ACCENT : RAISED);
    auto* l = new QHBoxLayout(b);
    l->setContentsMargins(6, 3, 6, 3);
    QLabel* t = label(items[i].first,
                      {.color = on ? BG : DIM,
                       .size = 7,
                       .family = F_SEMI,
                       .background = on ? ACCENT : RAISED,
                       .wrap = false},
                      l);
    b->set_text(t);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    const int w = std::min(b->sizeHint().width(), room);
    b->setMaximumWidth(room);
    // 4 is the gap between tabs. With 292 pixels of room and tabs 100 wide, two use 204; a third
    // would need 308 and so starts a new row. Widths are capped at `room`, so an overlong tab
    // takes a row of its own.
    if (!r || used + 4 + w > room) {
      if (r) r->addStretch(1);
      r = new QHBoxLayout;
      r->setSpacing(4);
      v->addLayout(r);
      used = w;
    } else {
      used += 4 + w;
    }
    r->addWidget(b);
  }
  if (r) r->addStretch(1);
  body_layout_->addWidget(block);
  return block;
}

QWidget* Panel::tiles(const std::vector<Tile>& items, int above, double value_size, int gap) {
  auto* block = new QWidget(body_);
  paint_flat(block, SURFACE);
  auto* grid = new QVBoxLayout(block);
  grid->setContentsMargins(pad_, above, pad_, 0);
  grid->setSpacing(gap);
  QHBoxLayout* line = nullptr;
  for (size_t i = 0; i < items.size(); ++i) {
    // Four tiles to a row. Six items make a full row and one with two tiles, which is then filled
    // up with two stretches.
    if (i % 4 == 0) {
      line = new QHBoxLayout;
      line->setSpacing(gap);
      grid->addLayout(line);
    }
    auto* tile = new QWidget(block);
    paint_flat(tile, RAISED);
    auto* v = new QVBoxLayout(tile);
    v->setContentsMargins(0, 6, 0, 6);
    v->setSpacing(0);
    QLabel* val = label(items[i].value,
                        {.color = items[i].color,
                         .size = value_size,
                         .family = F_NUM,
                         .background = RAISED,
                         .wrap = false},
                        v);
    val->setAlignment(Qt::AlignCenter);
    QLabel* cap =
        label(items[i].caption, {.color = DIM, .size = 7, .background = RAISED, .wrap = false}, v);
    cap->setAlignment(Qt::AlignCenter);
    // Ignoring the width the text asks for lets the equal stretch factors give the tiles of a row
    // the same width.
    tile->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    line->addWidget(tile, 1);
  }
  // A short last row keeps the tiles of full rows' width.
  if (line && items.size() % 4)
    for (size_t k = items.size() % 4; k < 4; ++k) line->addStretch(1);
  body_layout_->addWidget(block);
  return block;
}

void Panel::space(int h, QBoxLayout* into) { (into ? into : body_layout_)->addSpacing(h); }

QHBoxLayout* Panel::row(int side, int above, int below, QBoxLayout* into,
                        std::string_view background) {
  // Created without a parent; adding it to a layout that belongs to a widget gives it one. The
  // returned layout is for the caller to fill.
  auto* w = new QWidget;
  paint_flat(w, background);
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(side, above, side, below);
  h->setSpacing(0);
  (into ? into : body_layout_)->addWidget(w);
  return h;
}

QVBoxLayout* Panel::box(std::string_view background, int above, int inset, int gap) {
  // Two widgets, because the side padding must show the panel's surface while only the inner one
  // has the box's background.
  auto* holder = new QWidget(body_);
  paint_flat(holder, SURFACE);
  auto* o = new QVBoxLayout(holder);
  o->setContentsMargins(pad_, above, pad_, 0);
  auto* inner = new QWidget(holder);
  paint_flat(inner, background);
  auto* v = new QVBoxLayout(inner);
  v->setContentsMargins(inset, inset, inset, inset);
  v->setSpacing(gap);
  o->addWidget(inner);
  body_layout_->addWidget(holder);
  return v;
}

CanvasView* Panel::canvas(int h, std::string_view background, int above, int below,
                          QBoxLayout* into) {
  QHBoxLayout* r = row(pad_, above, below, into);
  auto* c = new CanvasView(width_ - 2 * pad_, h, background);
  // The display list is drawn at scale 1.0, so the panel's own scale is not applied to it.
  c->canvas().scale = 1.0;
  r->addWidget(c);
  return c;
}

std::vector<std::string> Panel::texts() const {
  std::vector<std::string> out;
  // Empty until the first rebuild; after that it covers the labels at any depth in the current
  // body, the title among them if the panel has a header.
  if (!body_) return out;
  for (const QLabel* l : body_->findChildren<QLabel*>()) out.push_back(l->text().toStdString());
  return out;
}

}  // namespace vantrel
