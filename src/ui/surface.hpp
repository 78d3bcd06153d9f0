#pragma once
// The base of every canvas window: a frameless, always-on-top widget that is one canvas, redrawn
// in full from its display list. Moving by drag, hover and clicks on tagged items live here;
// what a click means is the subclass's business.

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "shell/log.hpp"
#include "ui/guard.hpp"
#include "ui/kit.hpp"

namespace vantrel {

// What a surface needs from the window that owns the settings (the overlay). None of these is
// called while the surface is being built: the owner may not exist yet.
struct SurfaceHost {
  std::function<double()> scale;  // interface scale; 1.0 when unset
  std::function<bool()> locked;   // no window moves while locked
  // After a drag: the key's position ("<key>_xy") is to be stored and the settings written.
  std::function<void(const std::string& key, int x, int y)> save_position;
  // Right press anywhere: the context menu at a screen point, with the tag under the pointer.
  std::function<void(QPoint global, const std::optional<std::string>& tag)> open_menu;
  // Where errors raised in the window's callbacks are logged; standard error when unset.
  LogFn log;
};

class Surface : public QWidget {
 public:
  // Frameless and always on top, at DEFAULT_ALPHA; the owner applies its own opacity once built.
  Surface(SurfaceHost host, std::string key, QWidget* parent = nullptr);

  const std::string& key() const { return key_; }
  const std::optional<std::string>& hover() const { return hover_; }
  Canvas& canvas() { return c_; }
  const Canvas& canvas() const { return c_; }

  double scale() const;
  int s(double v) const { return scaled(v, scale()); }
  FontSpec font(std::string_view family, double size, std::vector<std::string> styles = {}) const {
    return FontSpec{std::string(family), scaled_font(size, scale()), std::move(styles)};
  }
  std::optional<std::string> tag_at(double x, double y) const { return c_.tag_at(x, y); }
  // Canvas and window to w x h; the position stays.
  void resize_canvas(int w, int h);
  // The standard title bar of a small window; returns its height.
  int title_bar(int w, const std::string& title, const std::string& close_tag);

  // Rebuilds the display list and repaints.
  void redraw();

  virtual void click(const std::optional<std::string>& tag, QMouseEvent* event) {}
  virtual void render() {}

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;

  // Runs an interface callback through the one error guard.
  template <class F>
  void guard(std::string_view where, F&& fn) {
    guarded(host_.log, where, std::forward<F>(fn));
  }

  SurfaceHost host_;

 private:
  void set_hover(std::optional<std::string> tag);

  std::string key_;
  std::optional<std::string> hover_;
  Canvas c_;
  DragTracker drag_;
  bool pressed_ = false;
};

}  // namespace vantrel
