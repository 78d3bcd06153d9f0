#pragma once
// The side windows' base: a frameless, always-on-top widget window in the common look beside the
// overlay, dragged by its head row, its body built from scratch whenever its content changes.
// Each window is known by its key: the overlay keeps one per key, and the window's place is
// saved under "<key>_xy".

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/workers.hpp"
#include "shell/log.hpp"
#include "shell/settings.hpp"
#include "ui/guard.hpp"
#include "ui/kit.hpp"

class QLabel;
class QHBoxLayout;
class QVBoxLayout;
class QBoxLayout;

namespace vantrel {

inline constexpr int PANEL_WIDTH = 380;
inline constexpr int PANEL_GAP = 12;  // between the overlay's right edge and a new window
inline constexpr int PANEL_MIN_FONT = 7;

// What a side window needs from the overlay that opens it.
struct PanelHost {
  double scale = 1.0;          // the overlay's scale when the window opens; fixed for its life
  QWidget* owner = nullptr;    // the overlay's main window
  QRect overlay;               // the overlay's place on the screen, for a window never moved
  SettingsSection settings;    // the whole settings document
  std::function<void()> save;  // writes the settings file
  // The window is going: the overlay forgets it.
  std::function<void(const std::string& key)> closed;
  // Runs slow work (uploads, cards) off the interface thread; the overlay joins it before it
  // goes. Without one the work runs on a thread of its own that nothing waits for.
  std::function<void(std::string name, std::function<void()> work)> background;
  // Runs jobs that can be asked to stop (connection tests, lookups); outlives every window and
  // stops and joins its jobs before what they use goes. Without one `spawn` falls back to
  // `background`.
  Workers* workers = nullptr;
  LogFn log;
};

// The font of a widget window: size × scale, halves to even, at least 7 points.
FontSpec panel_font(std::string_view family, double size, double scale,
                    std::vector<std::string> styles = {});

// Fills `w` with `background` and draws its text in `text`.
void paint_flat(QWidget* w, std::string_view background, std::string_view text = FG);

// A plain text colour and font for the widget windows.
struct TextStyle {
  std::string_view color = FG;
  double size = 9;
  std::string_view family = F_TEXT;
  std::string_view background = SURFACE;
  bool wrap = true;    // broken at the width it is given
  bool right = false;  // right-aligned
  int chars = 0;       // at least this many digits wide
  std::vector<std::string> styles{};
};

// A fixed-size widget that paints a kit display list: the charts and bars of the side windows.
class CanvasView : public QWidget {
 public:
  CanvasView(int w, int h, std::string_view background, QWidget* parent = nullptr);
  Canvas& canvas() { return c_; }
  const Canvas& canvas() const { return c_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Canvas c_;
  std::string background_;
};

// A text that acts as a button: a left press and release inside it run the action.
class ClickLabel;

class Panel : public QWidget {
 public:
  // Builds the window of `W` and its body, sizes and places it, and only then gives it its
  // native window. The overlay keeps the result and lets it go through close_panel.
  template <class W, class... A>
  static W* open(PanelHost host, A&&... args) {
    W* w = new W(std::move(host), std::forward<A>(args)...);
    w->finish_();
    return w;
  }
  ~Panel() override;

  const std::string& key() const { return key_; }
  double sc() const { return sc_; }
  int pad() const { return pad_; }
  int panel_width() const { return width_; }
  const std::string& msg() const { return msg_; }
  void set_msg(std::string m) { msg_ = std::move(m); }

  // Destroys the body and builds it again.
  void rebuild();
  // The overlay's periodic refresh (the window's own rate); most windows have nothing to do.
  virtual void tick() {}
  // Hides the window and tells the overlay, which deletes it once control is back in the loop.
  // A window that holds something while open lets it go here first.
  virtual void close_panel();

  // Runs `fn` on the interface thread as soon as its loop gets to it; callable from any thread.
  // Dropped once the window is gone.
  void later(std::function<void()> fn);
  // The same as a function of its own, for work that may outlive the window: what it posts gets
  // the window, while it still exists.
  using Poster = std::function<void(std::function<void(Panel&)>)>;
  Poster poster() const;
  // Runs `work` off the interface thread (see PanelHost::background).
  void background(std::string name, std::function<void()> work);
  // Runs a stoppable `job` on the host's workers (see PanelHost::workers).
  void spawn(std::string name, std::function<void(std::stop_token)> job);

  // The font of a widget window: size × scale, halves to even, at least 7 points.
  FontSpec font(std::string_view family, double size, std::vector<std::string> styles = {}) const;

  // The building blocks. Each adds itself to `into` (the body when null) and returns itself.
  QWidget* header(const std::string& title);
  // Padding `pad` at the sides in the body, none inside a row, unless `margins` says otherwise.
  QLabel* label(const std::string& text, const TextStyle& style = {}, QBoxLayout* into = nullptr,
                std::optional<QMargins> margins = std::nullopt);
  ClickLabel* button(const std::string& text, std::function<void()> action, bool primary = false,
                     std::optional<std::string_view> background = std::nullopt,
                     QBoxLayout* into = nullptr);
  QWidget* section(const std::string& text);
  void footer_msg();
  // A row of tabs: the selected one ACCENT on BG, the others RAISED with DIM text.
  QWidget* tabs(const std::vector<std::pair<std::string, bool>>& items,
                std::function<void(size_t)> pick, int above, int below);
  // A row (or rows) of four equal tiles, each a value over its caption.
  struct Tile {
    std::string value, caption;
    std::string_view color = FG;
  };
  QWidget* tiles(const std::vector<Tile>& items, int above, double value_size, int gap = 6);
  // An empty block `h` pixels high.
  void space(int h, QBoxLayout* into = nullptr);
  // A horizontal row with `side` pixels on both sides; returns its layout.
  QHBoxLayout* row(int side, int above = 0, int below = 0, QBoxLayout* into = nullptr,
                   std::string_view background = SURFACE);
  // A vertical block in `background`, `inset` in from its sides; returns its layout.
  QVBoxLayout* box(std::string_view background, int above, int inset, int gap);
  CanvasView* canvas(int h, std::string_view background, int above = 0, int below = 0,
                     QBoxLayout* into = nullptr);

  // Widgets of the body, for tests: every label's text in order.
  std::vector<std::string> texts() const;
  QVBoxLayout* body_layout() const { return body_layout_; }

 protected:
  Panel(PanelHost host, std::string key, int base_width);

  // Draws the body; every window starts with header and ends with footer_msg.
  virtual void build() = 0;

  template <class F>
  void guard(std::string_view where, F&& fn) {
    guarded(host_.log, where, std::forward<F>(fn));
  }

  void keyPressEvent(QKeyEvent* e) override;

  PanelHost host_;

 private:
  friend class DragHandle;
  void finish_();
  void size_to_body_();
  void drag_press_(QPoint global);
  void drag_move_(QPoint global);
  void drag_release_();

  std::string key_;
  double sc_;
  int pad_;
  int width_;
  std::string msg_;
  QVBoxLayout* outer_ = nullptr;
  QWidget* body_ = nullptr;
  QVBoxLayout* body_layout_ = nullptr;
  std::optional<std::pair<QPoint, QPoint>> drag_;  // pointer and window at the press

  // Lets other threads reach the window while it exists.
  struct Link {
    std::mutex mu;
    Panel* panel = nullptr;
  };
  std::shared_ptr<Link> link_;
};

class ClickLabel : public QWidget {
 public:
  // `right` is what a right click runs; none when empty.
  ClickLabel(std::function<void()> action, QWidget* parent = nullptr,
             std::function<void()> right = {});
  QLabel* text() const { return text_; }
  void set_text(QLabel* l) { text_ = l; }
  // What a click runs; for tests.
  void click();

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  std::function<void()> action_, right_;
  QLabel* text_ = nullptr;
  Qt::MouseButton pressed_ = Qt::NoButton;
};

// The saved place "<key>_xy" of a window as two whole pixels, or none.
std::optional<QPoint> saved_position(const SettingsSection& settings, const std::string& key);
// Where a window opens: its saved place, else beside the overlay's right edge at its top.
QPoint panel_position(const SettingsSection& settings, const std::string& key,
                      const QRect& overlay);

}  // namespace vantrel
