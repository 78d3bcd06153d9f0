/*
 * Builds windows as a list of drawing items and paints that list with Qt. Canvas methods append
 * items whose bounding boxes are worked out at once from coordinates or measured text; paint then
 * replays them in order, so later items cover earlier ones, and tag_at searches the same list
 * backwards to find what is under the pointer. Icons are vector paths in a unit square, scaled
 * when painted. Fonts, metrics and text sizes sit in caches shared by all canvases, and measuring
 * and painting both go through them, so a QGuiApplication must exist first.
 */
#include "ui/kit.hpp"

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QScreen>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <unordered_map>

namespace vantrel {

std::string_view class_color(std::optional<CharClass> cls) {
  return cls ? class_info(*cls).color : NEUTRAL;
}

namespace {

// Reads exactly "#rrggbb", in either case. Other lengths, a missing "#" or a bad digit give black
// instead of an error.
std::array<int, 3> parse_hex(std::string_view c) {
  std::array<int, 3> out{0, 0, 0};
  if (c.size() != 7 || c[0] != '#') return out;
  auto nib = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  };
  for (int i = 0; i < 3; ++i) {
    int hi = nib(c[1 + 2 * i]), lo = nib(c[2 + 2 * i]);
    if (hi < 0 || lo < 0) return {0, 0, 0};
    out[i] = hi * 16 + lo;
  }
  return out;
}

QColor qcolor(const std::string& c) { return QColor(QString::fromStdString(c)); }

}  // namespace

// Mixes each channel from `base` (amount 0) towards `color` (amount 1). Fractions are cut off, not
// rounded: white over black at 0.5 is 127.5, stored as 127, so "#7f7f7f". An amount outside 0 to 1
// overshoots and is clamped per channel.
std::string blend(std::string_view color, double amount, std::string_view base) {
  auto a = parse_hex(color), b = parse_hex(base);
  char buf[8];
  int ch[3];
  for (int i = 0; i < 3; ++i) {
    double v = b[i] + (a[i] - b[i]) * amount;
    ch[i] = std::clamp(static_cast<int>(std::trunc(v)), 0, 255);
  }
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", ch[0], ch[1], ch[2]);
  return buf;
}

// Halves go to the even neighbour in the default rounding mode: 5 at scale 0.5 is 2.5 and gives 2,
// while 7 gives 3.5 and then 4.
int scaled(double v, double scale) { return static_cast<int>(std::nearbyint(v * scale)); }

// Text never goes below 6 points, however small the scale.
int scaled_font(double size, double scale) { return std::max(6, scaled(size, scale)); }

// Only a tag with a colon counts as a target for the pointer; the first such tag wins and plain
// tags are passed over.
std::optional<std::string> Item::tag() const {
  for (const auto& t : tags)
    if (t.find(':') != std::string::npos) return t;
  return std::nullopt;
}

FontSpec Canvas::font(std::string_view family, double size, std::vector<std::string> styles) const {
  return FontSpec{std::string(family), scaled_font(size, scale), std::move(styles)};
}

namespace {

// Needs at least one point, since the first two numbers are read unchecked. The corners may come
// in any order, and an odd number left at the end is ignored.
std::array<double, 4> box_of(const std::vector<double>& c) {
  std::array<double, 4> b{c[0], c[1], c[0], c[1]};
  for (size_t i = 0; i + 1 < c.size(); i += 2) {
    b[0] = std::min(b[0], c[i]);
    b[1] = std::min(b[1], c[i + 1]);
    b[2] = std::max(b[2], c[i]);
    b[3] = std::max(b[3], c[i + 1]);
  }
  return b;
}

// Interface thread only, like all drawing. Fonts and metrics are made once per font, and widths
// once per text: a redraw measures about a hundred texts, most of them as in the last redraw.
using FontKey = std::string;

struct FontCache {
  // Held by pointer because QFontMetricsF has no default constructor, which operator[] on the map
  // would need.
  std::map<FontKey, std::unique_ptr<QFontMetricsF>> metrics;
  std::map<FontKey, QFont> fonts;
  std::unordered_map<std::string, std::pair<double, double>> sizes;
};

constexpr size_t MAX_SIZES = 8192;

// The NUL between the parts keeps keys apart: without it, family "Arial1" at size 2 and "Arial" at
// size 12 would both read "Arial12".
FontKey font_key(const FontSpec& f) {
  std::string k = f.family;
  k += '\0';
  k += std::to_string(f.size);
  for (const auto& s : f.styles) {
    k += '\0';
    k += s;
  }
  return k;
}

FontCache& cache() {
  static FontCache c;
  return c;
}

// The answer is remembered for the life of the process, so an application font has to be
// registered before its family is first asked for.
bool family_known(const QString& fam) {
  static std::map<QString, bool> known;
  auto it = known.find(fam);
  if (it != known.end()) return it->second;
  bool k = QFontDatabase::hasFamily(fam);
  known[fam] = k;
  return k;
}

QString shown_text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// An icon in a unit box (y downwards): outlines stroked with round ends and shapes filled with
// the even-odd rule, so holes (the gear's middle, the keyhole) stay open.
struct IconShape {
  QPainterPath stroke;
  QPainterPath fill;
};

QPainterPath polyline(std::initializer_list<QPointF> pts) {
  QPainterPath path;
  bool first = true;
  for (const QPointF& pt : pts) {
    if (first)
      path.moveTo(pt);
    else
      path.lineTo(pt);
    first = false;
  }
  return path;
}

QPainterPath padlock_body() {
  QPainterPath body;
  body.setFillRule(Qt::OddEvenFill);
  body.addRoundedRect(QRectF(0.16, 0.44, 0.68, 0.48), 0.1, 0.1);
  body.addEllipse(QPointF(0.5, 0.66), 0.075, 0.075);
  return body;
}

// The shackle: two legs joined by a half circle over them; the open one is lifted and its left
// leg stops short of the body.
QPainterPath shackle(bool open) {
  const double lift = open ? 0.1 : 0.0;
  // The arc's box is centred on `top`, so the half circle starts where the left leg ends, at 180
  // degrees, and the negative sweep takes it over the top to the right leg. That leg runs to 0.46,
  // just inside the body that begins at 0.44. When open, `top` is 0.2 and the left leg ends at
  // 0.26.
  const double top = 0.3 - lift;
  QPainterPath path;
  path.moveTo(0.33, open ? top + 0.06 : 0.46);
  path.lineTo(0.33, top);
  path.arcTo(QRectF(0.33, top - 0.17, 0.34, 0.34), 180, -180);
  path.lineTo(0.67, 0.46);
  return path;
}

QPainterPath gear() {
  QPainterPath path;
  path.setFillRule(Qt::OddEvenFill);
  constexpr int TEETH = 8;
  constexpr double R_OUT = 0.48, R_IN = 0.35, PI = 3.14159265358979323846;
  auto at = [](double r, double deg) {
    double a = deg * PI / 180;
    return QPointF(0.5 + r * std::cos(a), 0.5 + r * std::sin(a));
  };
  QPolygonF outline;
  for (int i = 0; i < TEETH; ++i) {
    double a = i * 360.0 / TEETH;
    // Each tooth takes 30 of its 45 degrees at the root and 18 at the tip. The first spans -15 to
    // 15 and the next starts at 30, which leaves a 15 degree gap between them.
    outline << at(R_IN, a - 15) << at(R_OUT, a - 9) << at(R_OUT, a + 9) << at(R_IN, a + 15);
  }
  path.addPolygon(outline);
  path.closeSubpath();
  path.addEllipse(QPointF(0.5, 0.5), 0.15, 0.15);
  return path;
}

QPainterPath star() {
  QPainterPath path;
  constexpr double PI = 3.14159265358979323846;
  QPolygonF pts;
  for (int i = 0; i < 10; ++i) {
    double r = i % 2 ? 0.2 : 0.48;
    // Starts at -90 degrees, which is straight up because y runs downwards, and alternates tip and
    // notch every 36 degrees. The centre is at 0.53 because the lower tips reach down less far
    // than the top one reaches up: the star spans about 0.05 to 0.92.
    double a = (-90 + i * 36) * PI / 180;
    pts << QPointF(0.5 + r * std::cos(a), 0.53 + r * std::sin(a));
  }
  path.addPolygon(pts);
  path.closeSubpath();
  return path;
}

// A head over shoulders.
IconShape person() {
  IconShape s;
  s.stroke.addEllipse(QPointF(0.5, 0.32), 0.17, 0.17);
  s.stroke.moveTo(0.16, 0.9);
  s.stroke.cubicTo(0.18, 0.62, 0.82, 0.62, 0.84, 0.9);
  return s;
}

// A loudspeaker with two sound waves.
IconShape speaker() {
  IconShape s;
  QPolygonF body;
  body << QPointF(0.1, 0.38) << QPointF(0.26, 0.38) << QPointF(0.48, 0.18) << QPointF(0.48, 0.82)
       << QPointF(0.26, 0.62) << QPointF(0.1, 0.62);
  s.fill.addPolygon(body);
  s.fill.closeSubpath();
  // arcMoveTo lifts the pen to the start of the arc; arcTo alone would first draw a line from the
  // current point. Each wave runs from 50 to -50 degrees, the side facing away from the speaker.
  s.stroke.arcMoveTo(QRectF(0.42, 0.32, 0.24, 0.36), 50);
  s.stroke.arcTo(QRectF(0.42, 0.32, 0.24, 0.36), 50, -100);
  s.stroke.arcMoveTo(QRectF(0.44, 0.16, 0.44, 0.68), 50);
  s.stroke.arcTo(QRectF(0.44, 0.16, 0.44, 0.68), 50, -100);
  return s;
}

// A keyboard: its frame, two rows of keys and the space bar.
IconShape keyboard() {
  IconShape s;
  s.stroke.addRoundedRect(QRectF(0.08, 0.24, 0.84, 0.52), 0.08, 0.08);
  for (double x : {0.26, 0.42, 0.58, 0.74}) {
    s.fill.addRect(QRectF(x - 0.04, 0.34, 0.08, 0.08));
    s.fill.addRect(QRectF(x - 0.04, 0.47, 0.08, 0.08));
  }
  s.stroke.moveTo(0.32, 0.64);
  s.stroke.lineTo(0.68, 0.64);
  return s;
}

QPainterPath shield() {
  QPainterPath p;
  p.moveTo(0.5, 0.08);
  p.lineTo(0.84, 0.2);
  p.lineTo(0.84, 0.46);
  p.cubicTo(0.84, 0.7, 0.66, 0.84, 0.5, 0.92);
  p.cubicTo(0.34, 0.84, 0.16, 0.7, 0.16, 0.46);
  p.lineTo(0.16, 0.2);
  p.closeSubpath();
  return p;
}

// Two arrows chasing each other round a circle.
IconShape sync_arrows() {
  IconShape s;
  const QRectF ring(0.16, 0.16, 0.68, 0.68);
  // The arcs cover 20 to 160 and 200 to 340 degrees; the gaps left at both sides hold the
  // arrowheads.
  s.stroke.arcMoveTo(ring, 20);
  s.stroke.arcTo(ring, 20, 140);
  s.stroke.arcMoveTo(ring, 200);
  s.stroke.arcTo(ring, 200, 140);
  QPolygonF a, b;
  a << QPointF(0.06, 0.4) << QPointF(0.28, 0.4) << QPointF(0.17, 0.56);
  b << QPointF(0.94, 0.6) << QPointF(0.72, 0.6) << QPointF(0.83, 0.44);
  s.fill.addPolygon(a);
  s.fill.closeSubpath();
  s.fill.addPolygon(b);
  s.fill.closeSubpath();
  return s;
}

const IconShape* icon_shape(std::string_view glyph) {
  // Built once, on first use, and not changed afterwards, so the pointers handed out stay valid.
  // The keys are views, so the text behind the icon constants must live as long as the map.
  static const std::map<std::string_view, IconShape> shapes = [] {
    std::map<std::string_view, IconShape> m;
    m[ICON_CLOSE].stroke = polyline({{0.22, 0.22}, {0.78, 0.78}});
    m[ICON_CLOSE].stroke.addPath(polyline({{0.78, 0.22}, {0.22, 0.78}}));
    m[ICON_DOWN].stroke = polyline({{0.1, 0.3}, {0.5, 0.7}, {0.9, 0.3}});
    m[ICON_BACK].stroke = polyline({{0.66, 0.12}, {0.28, 0.5}, {0.66, 0.88}});
    m[ICON_CHECK].stroke = polyline({{0.14, 0.54}, {0.39, 0.78}, {0.86, 0.26}});
    m[ICON_LOCK] = {shackle(false), padlock_body()};
    m[ICON_UNLOCK] = {shackle(true), padlock_body()};
    m[ICON_SETTINGS].fill = gear();
    m[ICON_WATCHED].fill = star();
    m[ICON_ACCOUNT] = person();
    m[ICON_SOUND] = speaker();
    m[ICON_KEYBOARD] = keyboard();
    m[ICON_SHIELD].stroke = shield();
    m[ICON_UPDATE] = sync_arrows();
    return m;
  }();
  auto it = shapes.find(glyph);
  return it == shapes.end() ? nullptr : &it->second;
}

}  // namespace

bool is_icon(std::string_view glyph) { return icon_shape(glyph) != nullptr; }

double icon_box(int points) {
  // Points follow the screen's DPI, as the fonts do.
  const QScreen* screen = QGuiApplication::primaryScreen();
  double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
  // A point is 1/72 inch: 9 points at 96 DPI make a box of 12 pixels.
  return points * dpi / 72.0;
}

void paint_icon(QPainter& p, std::string_view glyph, const QRectF& box, const QColor& color) {
  const IconShape* shape = icon_shape(glyph);
  if (!shape || box.width() <= 0 || box.height() <= 0) return;
  const double side = std::min(box.width(), box.height());
  // Strokes keep at least 1.4 pixels, so the small chevrons stay visible at 0.9.
  const double stroke_px = std::max(1.4, side * 0.13);
  // The shift and scale below, and the pen and brush, must not reach whatever is drawn next, so
  // they are undone by the restore at the end.
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  // Uses the largest square that fits, centred in the box, so icons are not stretched in an oblong
  // one.
  p.translate(box.center().x() - side / 2, box.center().y() - side / 2);
  p.scale(side, side);
  if (!shape->fill.isEmpty()) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(shape->fill);
  }
  if (!shape->stroke.isEmpty()) {
    // The painter is scaled by `side`, so the pen width is divided by it to come out in pixels:
    // for a side of 10 the minimum of 1.4 is set as 0.14.
    p.setPen(QPen(color, stroke_px / side, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape->stroke);
  }
  p.restore();
}

QFont qt_font(const FontSpec& f) {
  auto key = font_key(f);
  auto& fonts = cache().fonts;
  auto it = fonts.find(key);
  if (it != fonts.end()) return it->second;
  QString fam = QString::fromStdString(f.family);
  QFont font;
  // An unknown family is left unset, which keeps the application's default font.
  if (family_known(fam)) font.setFamily(fam);
  // Without the family, keep at least the weight its name stands for.
  if (fam.contains("Semibold", Qt::CaseInsensitive)) font.setWeight(QFont::DemiBold);
  if (fam.contains("Light", Qt::CaseInsensitive)) font.setWeight(QFont::Light);
  font.setPointSize(f.size);
  for (const auto& s : f.styles) {
    if (s == "bold") font.setBold(true);
    if (s == "italic") font.setItalic(true);
    if (s == "underline") font.setUnderline(true);
    if (s == "overstrike") font.setStrikeOut(true);
  }
  fonts.emplace(key, font);
  return font;
}

// Gives the width and height of a text in a font, the numbers its bounding box is built from. A
// known glyph in the icon family is a square that depends on the font size alone, matching what
// icon() places.
std::pair<double, double> Canvas::measure(std::string_view text, const FontSpec& font) const {
  if (font.family == F_ICON && is_icon(text)) {
    double side = icon_box(font.size);
    return {side, side};
  }
  auto key = font_key(font);
  auto& sizes = cache().sizes;
  // The cache key is the font key, a separator and the text, so one text in two sizes has two
  // entries.
  std::string sk = key;
  sk += '\1';
  sk += text;
  if (auto it = sizes.find(sk); it != sizes.end()) return it->second;
  auto& m = cache().metrics[key];
  if (!m) m = std::make_unique<QFontMetricsF>(qt_font(font));
  std::pair<double, double> size{m->horizontalAdvance(shown_text(text)), m->height()};
  // The whole cache is dropped when full instead of evicting single entries; texts still in use
  // are simply measured again.
  if (sizes.size() >= MAX_SIZES) sizes.clear();
  sizes.emplace(std::move(sk), size);
  return size;
}

namespace {

// A filled or outlined shape through `coords`.
Item shape_item(ItemKind kind, std::vector<double> coords, ItemOpts o) {
  Item it;
  it.kind = kind;
  it.coords = std::move(coords);
  it.fill = std::move(o.fill);
  it.outline = std::move(o.outline);
  it.width = o.width;
  it.tags = std::move(o.tags);
  // Covers the coordinates only; the outline's width is not added, so a thick outline reaches past
  // the area tag_at tests.
  it.bbox = box_of(it.coords);
  return it;
}

}  // namespace

// Like the other adding methods, returns the new item's index. A later raise of an item below it
// shifts that index.
size_t Canvas::rect(double x0, double y0, double x1, double y1, ItemOpts o) {
  items_.push_back(shape_item(ItemKind::Rect, {x0, y0, x1, y1}, std::move(o)));
  return items_.size() - 1;
}

size_t Canvas::line(double x0, double y0, double x1, double y1, std::string color, double width,
                    std::vector<std::string> tags) {
  Item it;
  it.kind = ItemKind::Line;
  it.coords = {x0, y0, x1, y1};
  it.fill = std::move(color);
  it.width = width;
  it.tags = std::move(tags);
  it.bbox = box_of(it.coords);
  items_.push_back(std::move(it));
  return items_.size() - 1;
}

size_t Canvas::oval(double x0, double y0, double x1, double y1, ItemOpts o) {
  // Shares the rectangle's coordinates and bounding box, so tag_at also hits the corners outside
  // the ellipse.
  size_t i = rect(x0, y0, x1, y1, std::move(o));
  items_[i].kind = ItemKind::Oval;
  return i;
}

// `points` holds x and y in turn and must not be empty, because the bounding box starts from the
// first point.
size_t Canvas::polygon(std::vector<double> points, ItemOpts o) {
  items_.push_back(shape_item(ItemKind::Polygon, std::move(points), std::move(o)));
  return items_.size() - 1;
}

namespace {

// A text or icon item w wide and h high, placed at (x, y) by `anchor` and centred on y.
Item text_item(ItemKind kind, double x, double y, std::string text, const FontSpec& font,
               std::string color, Anchor anchor, std::vector<std::string> tags, double w,
               double h) {
  Item it;
  it.kind = kind;
  it.coords = {x, y};
  it.fill = std::move(color);
  it.text = std::move(text);
  it.font = font;
  it.anchor = anchor;
  it.tags = std::move(tags);
  // With x = 100 and w = 40, W spans 100 to 140, E spans 60 to 100 and any other anchor 80 to 120.
  double left = anchor == Anchor::W ? x : anchor == Anchor::E ? x - w : x - w / 2;
  it.bbox = {left, y - h / 2, left + w, y + h / 2};
  return it;
}

}  // namespace

size_t Canvas::text(double x, double y, std::string text, const FontSpec& font, std::string color,
                    Anchor anchor, std::vector<std::string> tags) {
  // Only glyphs with a drawn shape take this path; any other text in the icon family is set as
  // ordinary text.
  if (font.family == F_ICON && is_icon(text))
    return icon(x, y, text, font, std::move(color), anchor, std::move(tags));
  // Measured before the text is moved into the item below; afterwards the string could be empty.
  auto [w, h] = measure(text, font);
  items_.push_back(text_item(ItemKind::Text, x, y, std::move(text), font, std::move(color), anchor,
                             std::move(tags), w, h));
  return items_.size() - 1;
}

size_t Canvas::icon(double x, double y, std::string_view glyph, const FontSpec& font,
                    std::string color, Anchor anchor, std::vector<std::string> tags) {
  double side = icon_box(font.size);
  items_.push_back(text_item(ItemKind::Icon, x, y, std::string(glyph), font, std::move(color),
                             anchor, std::move(tags), side, side));
  return items_.size() - 1;
}

// Outlines a rounded rectangle as 144 points, x and y in turn. The 12 control points are joined by
// quadratic curves, each running from the midpoint before its control point to the midpoint after
// it, so the straight sides stay straight and only the corners bend. An empty result means the
// radius is too small to show.
std::vector<double> rrect_points(double x0, double y0, double x1, double y1, double r) {
  double lim = std::min(std::abs(x1 - x0) / 2, std::abs(y1 - y0) / 2);
  // The radius is held to half the shorter side: a 100 by 10 box asked for 20 gets 5.
  r = std::clamp(r, 0.0, lim);
  if (r < 1) return {};
  const double p[12][2] = {{x0 + r, y0}, {x1 - r, y0}, {x1, y0},     {x1, y0 + r},
                           {x1, y1 - r}, {x1, y1},     {x1 - r, y1}, {x0 + r, y1},
                           {x0, y1},     {x0, y1 - r}, {x0, y0 + r}, {x0, y0}};
  constexpr int STEPS = 12;
  std::vector<double> out;
  out.reserve(12 * STEPS * 2);
  for (int i = 0; i < 12; ++i) {
    const double* a = p[(i + 11) % 12];
    const double* c = p[i];
    const double* b = p[(i + 1) % 12];
    // At the corner (100, 0) with r = 8 the curve runs from (96, 0) to (100, 4) and passes (99, 1)
    // halfway, so the bend begins r / 2 from the corner, not r.
    double sx = (a[0] + c[0]) / 2, sy = (a[1] + c[1]) / 2;
    double ex = (c[0] + b[0]) / 2, ey = (c[1] + b[1]) / 2;
    // Stops short of t = 1, because that point is the first one of the next curve.
    for (int k = 0; k < STEPS; ++k) {
      double t = static_cast<double>(k) / STEPS, u = 1 - t;
      // Written around the control point so points on a straight edge stay exactly on it.
      out.push_back(c[0] + u * u * (sx - c[0]) + t * t * (ex - c[0]));
      out.push_back(c[1] + u * u * (sy - c[1]) + t * t * (ey - c[1]));
    }
  }
  return out;
}

size_t Canvas::rrect(double x0, double y0, double x1, double y1, double r, ItemOpts o) {
  auto pts = rrect_points(x0, y0, x1, y1, r);
  // Falls back to a plain rectangle, so the stored item may be a Rect or a Polygon.
  if (pts.empty()) return rect(x0, y0, x1, y1, std::move(o));
  return polygon(std::move(pts), std::move(o));
}

// Moves an item to the end of the list, above the rest, and returns its new index. Items after the
// old place move down by one: raising 1 of 5 returns 4, and the former 3 is now 2. An index out of
// range throws.
size_t Canvas::raise(size_t i) {
  Item it = std::move(items_.at(i));
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
  items_.push_back(std::move(it));
  return items_.size() - 1;
}

std::optional<std::string> Canvas::tag_at(double x, double y) const {
  // Goes from the topmost item down. One without a colon tag does not block the search, so a label
  // over a tagged button still yields the button's tag. Edges count as inside.
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    const auto& b = it->bbox;
    if (x < b[0] || x > b[2] || y < b[1] || y > b[3]) continue;
    if (auto t = it->tag()) return t;
  }
  return std::nullopt;
}

int title_bar(Canvas& c, int w, const std::string& title, const std::string& close_tag,
              const std::optional<std::string>& hover) {
  const int h = c.s(28);
  c.rect(0, 0, w, h, {.fill = std::string(SURFACE)});
  c.line(0, h, w, h, std::string(LINE));
  c.text(c.s(10), h / 2.0, title, c.font(F_SEMI, 9), std::string(FG), Anchor::W);
  // `hover` is the tag under the pointer, if any. For tag_at to find the cross, `close_tag` must
  // contain a colon.
  const bool hot = hover && *hover == close_tag;
  c.text(w - c.s(12), h / 2.0, std::string(ICON_CLOSE), c.font(F_ICON, 8),
         std::string(hot ? FG : FAINT), Anchor::Center, {close_tag});
  // The height goes back to the caller, so content can be laid out beneath the bar.
  return h;
}

void paint(QPainter& p, const Canvas& c) {
  // The hints, pen, brush and font set here stay on the painter after the call.
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  for (const auto& it : c.items()) {
    const auto& k = it.coords;
    QPen pen = it.outline.empty() ? QPen(Qt::NoPen) : QPen(qcolor(it.outline), it.width);
    QBrush brush = it.fill.empty() ? QBrush(Qt::NoBrush) : QBrush(qcolor(it.fill));
    switch (it.kind) {
      case ItemKind::Rect:
      case ItemKind::Oval:
      case ItemKind::Polygon: {
        if (it.fill.empty() && it.outline.empty()) break;
        p.setPen(pen);
        p.setBrush(brush);
        if (it.kind == ItemKind::Rect) {
          p.drawRect(QRectF(QPointF(k[0], k[1]), QPointF(k[2], k[3])));
        } else if (it.kind == ItemKind::Oval) {
          p.drawEllipse(QRectF(QPointF(k[0], k[1]), QPointF(k[2], k[3])));
        } else {
          QPolygonF poly;
          poly.reserve(static_cast<qsizetype>(k.size() / 2));
          for (size_t i = 0; i + 1 < k.size(); i += 2) poly << QPointF(k[i], k[i + 1]);
          p.drawPolygon(poly);
        }
        break;
      }
      case ItemKind::Line:
        // A line's colour is in `fill`, not `outline`; without one nothing is drawn.
        if (it.fill.empty()) break;
        p.setPen(QPen(qcolor(it.fill), it.width, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(k[0], k[1]), QPointF(k[2], k[3]));
        break;
      case ItemKind::Text: {
        if (it.fill.empty()) break;
        p.setFont(qt_font(it.font));
        p.setPen(qcolor(it.fill));
        const auto& b = it.bbox;
        QRectF box(QPointF(b[0], b[1]), QPointF(b[2], b[3]));
        // Wider than measured so rounding in the shaper never wraps or clips the last glyph.
        box.adjust(-2, 0, 2, 0);
        int align = Qt::AlignVCenter | Qt::TextDontClip |
                    (it.anchor == Anchor::W   ? Qt::AlignLeft
                     : it.anchor == Anchor::E ? Qt::AlignRight
                                              : Qt::AlignHCenter);
        // The widening moved both edges by 2, so the anchored edge is shifted back to its exact
        // place and the spare room ends up on the far side. Centred text needs no shift.
        if (it.anchor == Anchor::W) box.translate(2, 0);
        if (it.anchor == Anchor::E) box.translate(-2, 0);
        p.drawText(box, align, shown_text(it.text));
        break;
      }
      case ItemKind::Icon: {
        if (it.fill.empty()) break;
        const auto& b = it.bbox;
        paint_icon(p, it.text, QRectF(QPointF(b[0], b[1]), QPointF(b[2], b[3])), qcolor(it.fill));
        break;
      }
    }
  }
}

// Remembers where pointer and window were at the press; each later motion is measured from this
// pair.
void DragTracker::press(Point pointer, Point window) {
  press_ = std::make_pair(pointer, window);
  moved_ = false;
}

// Gives the window position for a drag, or nothing while locked or before a press. It adds the
// whole distance since the press, not step by step, so rounding cannot build up. The pointer must
// be in coordinates that do not move with the window.
std::optional<DragTracker::Point> DragTracker::motion(Point pointer, bool locked) {
  if (locked || !press_) return std::nullopt;
  int dx = pointer.x - press_->first.x, dy = pointer.y - press_->first.y;
  // Up to 3 pixels in total still counts as a click: (2, 1) does not set the flag, (2, 2) does.
  // Once set it stays set until the next press, even if the pointer returns.
  if (std::abs(dx) + std::abs(dy) > 3) moved_ = true;
  return Point{press_->second.x + dx, press_->second.y + dy};
}

}  // namespace vantrel
