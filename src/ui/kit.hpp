#pragma once
// The common look of every window (palette, class colours, fonts, glyphs, sizes) and the canvas
// the canvas windows draw into: a display list of tagged items that is rebuilt in full on every
// redraw and painted by Qt. The list is plain data, so drawing code can be checked item by item.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/kinds.hpp"

class QPainter;
class QFont;
class QColor;
class QRectF;

namespace vantrel {

inline constexpr std::string_view BG = "#0e1014";
inline constexpr std::string_view SURFACE = "#151821";
inline constexpr std::string_view RAISED = "#1c2029";
inline constexpr std::string_view LINE = "#262b37";
inline constexpr std::string_view FG = "#eceef3";
inline constexpr std::string_view DIM = "#8b92a3";
inline constexpr std::string_view FAINT = "#5a6173";
inline constexpr std::string_view ACCENT = "#f0b84a";
inline constexpr std::string_view GOOD = "#46c98b";
inline constexpr std::string_view BAD = "#ef5d5d";
inline constexpr std::string_view NEUTRAL = "#7d8496";

// NEUTRAL for an unknown class.
std::string_view class_color(std::optional<CharClass> cls);

inline constexpr std::string_view F_TEXT = "Segoe UI Variable Text";
inline constexpr std::string_view F_SEMI = "Segoe UI Semibold";
inline constexpr std::string_view F_NUM = "Bahnschrift SemiBold";
inline constexpr std::string_view F_NUM_L = "Bahnschrift Light";
inline constexpr std::string_view F_ICON = "Segoe Fluent Icons";

inline constexpr std::string_view ICON_SETTINGS = "\uE713";
inline constexpr std::string_view ICON_LOCK = "\uE72E";
inline constexpr std::string_view ICON_UNLOCK = "\uE785";
inline constexpr std::string_view ICON_CLOSE = "\uE8BB";
inline constexpr std::string_view ICON_BACK = "\uE76B";
inline constexpr std::string_view ICON_DOWN = "\uE70D";
inline constexpr std::string_view ICON_WATCHED = "\uEA8F";
inline constexpr std::string_view ICON_CHECK = "\uE73E";
inline constexpr std::string_view ICON_ACCOUNT = "\uE77B";
inline constexpr std::string_view ICON_SOUND = "\uE767";
inline constexpr std::string_view ICON_KEYBOARD = "\uE765";
inline constexpr std::string_view ICON_SHIELD = "\uEA18";
inline constexpr std::string_view ICON_UPDATE = "\uE895";

inline constexpr int BASE_W = 360;
inline constexpr std::array<double, 4> SCALES = {0.9, 1.0, 1.15, 1.3};
inline constexpr double FADE_ALPHA = 0.3;
inline constexpr double FADE_AFTER = 8.0;
inline constexpr std::string_view OBS_URL = "http://127.0.0.1:18732/meter";
inline constexpr std::array<std::string_view, 3> UI_DEFAULT_ON = {"clickthrough", "share_bosses",
                                                                  "crash_reports"};
inline constexpr double DEFAULT_ALPHA = 0.92;

// base + (color - base) * amount per channel, cut toward zero. Colours are "#rrggbb"; a malformed
// one reads as black.
std::string blend(std::string_view color, double amount, std::string_view base = BG);

// v * scale, halves to even.
int scaled(double v, double scale);
// Point size at a scale: rounded like `scaled`, never below 6.
int scaled_font(double size, double scale);

struct FontSpec {
  std::string family;
  int size = 9;  // points
  std::vector<std::string> styles;
  bool operator==(const FontSpec&) const = default;
};

// Icons are drawn by the kit as vector paths, not taken from a font: the icon font exists on few
// systems and the stand-ins of others read wrongly (a square for the padlock).
bool is_icon(std::string_view glyph);
// Side of the square box of an icon at a point size, in pixels.
double icon_box(int points);
// Paints a kit icon filling `box`; an unknown glyph paints nothing.
void paint_icon(QPainter& p, std::string_view glyph, const QRectF& box, const QColor& color);

enum class ItemKind { Rect, Polygon, Line, Oval, Text, Icon };
enum class Anchor { W, E, Center };

struct Item {
  ItemKind kind = ItemKind::Rect;
  // Rect, Line, Oval: x0, y0, x1, y1. Polygon: x, y pairs of the closed outline. Text, Icon:
  // the anchor.
  std::vector<double> coords;
  std::string fill;     // empty: none (for text and icons, their colour)
  std::string outline;  // empty: none
  double width = 1;     // outline or line width
  std::string text;     // for an icon, its code point in the icon font, which names it
  FontSpec font;        // for an icon, the size of its box
  Anchor anchor = Anchor::Center;
  std::vector<std::string> tags;
  std::array<double, 4> bbox{};  // x0, y0, x1, y1
  // The tag with a colon, if any.
  std::optional<std::string> tag() const;
  bool operator==(const Item&) const = default;
};

struct ItemOpts {
  std::string fill{};
  std::string outline{};
  double width = 1;
  std::vector<std::string> tags{};
};

// Twelve corner points of a rounded rectangle smoothed like a closed parabolic spline, 12 line
// steps per piece; empty when the clamped radius is below 1 (a plain rectangle is drawn then).
std::vector<double> rrect_points(double x0, double y0, double x1, double y1, double r);

// One canvas: the display list, stacking order bottom to top, and text measurement in the
// fonts the painter will use (Qt must be running).
class Canvas {
 public:
  double scale = 1.0;

  int s(double v) const { return scaled(v, scale); }
  FontSpec font(std::string_view family, double size, std::vector<std::string> styles = {}) const;

  void clear() { items_.clear(); }
  const std::vector<Item>& items() const { return items_; }
  const Item& item(size_t i) const { return items_.at(i); }
  size_t size() const { return items_.size(); }

  size_t rect(double x0, double y0, double x1, double y1, ItemOpts o = {});
  size_t line(double x0, double y0, double x1, double y1, std::string color, double width = 1,
              std::vector<std::string> tags = {});
  size_t oval(double x0, double y0, double x1, double y1, ItemOpts o = {});
  size_t polygon(std::vector<double> points, ItemOpts o = {});
  // A text in the icon font that is one of the kit's icons becomes an icon item.
  size_t text(double x, double y, std::string text, const FontSpec& font, std::string color,
              Anchor anchor = Anchor::W, std::vector<std::string> tags = {});
  // An icon in a square box of `icon_box(font.size)`, anchored like a text.
  size_t icon(double x, double y, std::string_view glyph, const FontSpec& font, std::string color,
              Anchor anchor = Anchor::Center, std::vector<std::string> tags = {});
  // A rounded rectangle, or a plain one when the clamped radius is below 1.
  size_t rrect(double x0, double y0, double x1, double y1, double r, ItemOpts o = {});
  // Moves an item to the top of the stacking order; returns its new index.
  size_t raise(size_t i);

  std::array<double, 4> bbox(size_t i) const { return items_.at(i).bbox; }
  // Width and height of a text in a font (an icon: its box).
  std::pair<double, double> measure(std::string_view text, const FontSpec& font) const;

  // The colon tag of the topmost item that has one and covers the point.
  std::optional<std::string> tag_at(double x, double y) const;

 private:
  std::vector<Item> items_;
};

// The standard title bar of a small window, across the top of the canvas: a SURFACE band with a
// LINE rule below, the title, and the close glyph carrying `close_tag` (FG while hovered).
// Returns its height.
int title_bar(Canvas& c, int w, const std::string& title, const std::string& close_tag,
              const std::optional<std::string>& hover);

// The Qt font for a description; a missing family falls back to the default family at the same
// size, with the weight its name suggests.
QFont qt_font(const FontSpec& f);
void paint(QPainter& p, const Canvas& c);

// Press, drag and release of a canvas window, apart from the window: a press records where the
// pointer and the window were; a motion moves the window with the pointer (unless locked); more
// than 3 pixels of travel (|dx| + |dy|) turns the press into a drag, which ends without a click.
class DragTracker {
 public:
  struct Point {
    int x = 0, y = 0;
    bool operator==(const Point&) const = default;
  };
  void press(Point pointer, Point window);
  // The window's new position, or none (locked, or no press yet).
  std::optional<Point> motion(Point pointer, bool locked);
  // True when the press became a drag.
  bool moved() const { return moved_; }

 private:
  std::optional<std::pair<Point, Point>> press_;
  bool moved_ = false;
};

}  // namespace vantrel
