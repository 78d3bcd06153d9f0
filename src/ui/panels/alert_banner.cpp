/*
 * Draws an alert's text once into a display list, which then serves twice: rendered to an image it
 * gives the window its mask, and each paint event replays it on the screen. show_alert stamps the
 * time it showed the window, and tick compares that stamp with the same clock and hides the
 * window, so the banner stays up until someone calls tick.
 */
#include "ui/panels/alert_banner.hpp"

#include <QBitmap>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <array>
#include <utility>

#include "ui/native.hpp"
#include "ui/overlay_draw.hpp"

namespace vantrel {

namespace {

// Pixel offsets of the black copies that together form an outline around the text.
constexpr std::array<std::pair<int, int>, 8> OUTLINE = {
    {{-3, 0}, {3, 0}, {0, -3}, {0, 3}, {-2, -2}, {2, 2}, {-2, 2}, {2, -2}}};

}  // namespace

AlertBanner::AlertBanner(QWidget* owner, std::shared_ptr<Clock> clock)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                         Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus),
      clock_(clock ? std::move(clock) : real_clock()) {
  // A compositor shows only the text; without one the window's shape is cut to the text's
  // pixels (the mask set on every alert), so the game stays visible around it either way.
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFixedSize(BANNER_W, BANNER_H);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect g = screen->geometry();
    // Centred across the primary screen: at 1920×1080 with its origin at 0, 0 the banner lands at
    // x 510, y 194.
    move(g.x() + (g.width() - BANNER_W) / 2, g.y() + static_cast<int>(g.height() * BANNER_TOP));
  }
  set_clickthrough(this, true);
}

void AlertBanner::show_alert(const std::string& text) {
  c_.clear();
  const std::string big = upper(text);
  const FontSpec f{std::string(F_NUM), BANNER_POINTS, {}};
  // The outline goes into the list first, so the coloured text lies on top of it.
  for (const auto& [dx, dy] : OUTLINE)
    c_.text(BANNER_W / 2.0 + dx, BANNER_H / 2.0 + dy, big, f, "#000000", Anchor::Center);
  c_.text(BANNER_W / 2.0, BANNER_H / 2.0, big, f, std::string(BAD), Anchor::Center);

  QImage img(BANNER_W, BANNER_H, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    // The inner block ends the painter before the image's alpha is read.
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p, c_);
  }
  // Taken from the new text on every alert; the previous mask would cut it to the old letters.
  setMask(QBitmap::fromImage(img.createAlphaMask()));
  show();
  raise();
  set_clickthrough(this, true);
  shown_at_ = clock_->wall();
  update();
}

void AlertBanner::tick() {
  // Zero means nothing is up. At exactly 2.5 seconds the banner still stays.
  if (shown_at_ == 0 || clock_->wall() - shown_at_ <= BANNER_SHOWN) return;
  hide();
  shown_at_ = 0;
}

void AlertBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Source mode overwrites the old pixels with transparency; blending a transparent fill over them
  // would leave them as they were.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(rect(), Qt::transparent);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.setRenderHint(QPainter::Antialiasing);
  paint(p, c_);
}

}  // namespace vantrel
