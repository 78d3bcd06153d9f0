/*
 * Rendering and painting are split here: redraw() lets the subclass's render() refill the canvas's
 * item list, and paintEvent() only plays that list back, so a repaint asked for by the system does
 * not call render(). The mouse handlers look tags up in the same list, so hover and clicks match
 * what was last rendered. A change of hover goes through redraw() too, which lets render() draw
 * the tag under the pointer differently.
 */
#include "ui/surface.hpp"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

namespace vantrel {

Surface::Surface(SurfaceHost host, std::string key, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      host_(std::move(host)),
      key_(std::move(key)) {
  // Qt does not clear the background under this attribute, so paintEvent() has to fill the whole
  // rectangle before it draws the items.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  setWindowOpacity(DEFAULT_ALPHA);
}

double Surface::scale() const { return host_.scale ? host_.scale() : 1.0; }

void Surface::resize_canvas(int w, int h) {
  if (width() != w || height() != h) setFixedSize(w, h);
}

int Surface::title_bar(int w, const std::string& title, const std::string& close_tag) {
  c_.scale = scale();
  return vantrel::title_bar(c_, w, title, close_tag, hover_);
}

void Surface::redraw() {
  c_.scale = scale();
  // Ticks redraw four times a second; painting only what changed keeps an idle window idle.
  std::vector<Item> before = c_.items();
  c_.clear();
  render();
  if (c_.items() != before) update();
}

void Surface::paintEvent(QPaintEvent*) {
  guard("paint", [&] {
    QPainter p(this);
    p.fillRect(rect(), QColor(QString::fromUtf8(BG.data(), BG.size())));
    paint(p, c_);
  });
}

void Surface::set_hover(std::optional<std::string> tag) {
  // Mouse moves within one tag stop here; without this test each of them would rebuild the display
  // list.
  if (tag == hover_) return;
  hover_ = std::move(tag);
  setCursor(hover_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
  redraw();
}

void Surface::mousePressEvent(QMouseEvent* e) {
  guard("press", [&] {
    if (e->button() == Qt::LeftButton) {
      QPoint g = e->globalPosition().toPoint();
      drag_.press({g.x(), g.y()}, {pos().x(), pos().y()});
      pressed_ = true;
    } else if (e->button() == Qt::RightButton) {
      if (host_.open_menu)
        host_.open_menu(e->globalPosition().toPoint(),
                        tag_at(e->position().x(), e->position().y()));
    }
  });
}

void Surface::mouseMoveEvent(QMouseEvent* e) {
  guard("motion", [&] {
    if (e->buttons() & Qt::LeftButton) {
      QPoint g = e->globalPosition().toPoint();
      bool locked = host_.locked && host_.locked();
      if (auto to = drag_.motion({g.x(), g.y()}, locked)) move(to->x, to->y);
      return;
    }
    set_hover(tag_at(e->position().x(), e->position().y()));
  });
}

void Surface::mouseReleaseEvent(QMouseEvent* e) {
  guard("click", [&] {
    if (e->button() != Qt::LeftButton || !pressed_) return;
    // A press that turned into a drag ends in storing the position and does not reach click().
    if (drag_.moved()) {
      if (host_.save_position) host_.save_position(key_, pos().x(), pos().y());
      return;
    }
    click(tag_at(e->position().x(), e->position().y()), e);
  });
}

void Surface::leaveEvent(QEvent*) {
  guard("leave", [&] { set_hover(std::nullopt); });
}

}  // namespace vantrel
