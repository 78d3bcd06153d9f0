#pragma once
// The common frame of the side windows opened from the overlay's menu: a borderless, always-on-top,
// opaque widget window in the common look, placed at its saved position, dragged by its head row,
// closed by its close glyph or Escape, whose body is thrown away and built again after every
// change. The building blocks (head, labels, buttons, section headings, the footer message) are the
// ones every side window uses; `later` hands work from background threads back to the window.

#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/workers.hpp"
#include "shell/log.hpp"
#include "shell/settings.hpp"
#include "ui/guard.hpp"
#include "ui/kit.hpp"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace vantrel {

// What a side window needs from the overlay that opens it.
struct SideHost {
  QWidget* owner = nullptr;      // the overlay's main window: owner and default place
  Settings* settings = nullptr;  // where "<key>_xy" is kept
  std::function<void()> save;    // writes the settings file (interface thread)
  std::function<void()> closed;  // the overlay forgets the window
  Workers* workers = nullptr;    // runs the windows' background jobs; outlives every window
  double scale = 1.0;
  LogFn log;
};

// Font points of a widget window: size x scale, halves to even, at least 7.
int side_points(double size, double scale);
// A label that acts as a button: a left release inside it runs `left`, a right one `right`.
QLabel* click_label(const std::string& text, QWidget* parent, std::function<void()> left,
                    std::function<void()> right = {});

class SideWindow : public QWidget {
 public:
  SideWindow(SideHost host, std::string key, int width);
  ~SideWindow() override;

  const std::string& key() const { return key_; }
  // The one-line message at the bottom.
  std::string msg;
  double sc() const { return host_.scale; }
  int pad() const { return pad_; }
  int width_px() const { return width_; }
  // Where errors of the window's callbacks are logged.
  const LogFn& log() const { return host_.log; }

  // Empties the body and builds it again.
  void rebuild();
  // Runs `fn` on the interface thread soon; from any thread. Dropped once the window is gone.
  void later(std::function<void()> fn);
  // The same as a function that stays safe to call after the window is gone: what background
  // jobs hold instead of the window.
  using Post = std::function<void(std::function<void()>)>;
  Post poster() const;
  // Destroys the window (after the current event) and tells the overlay.
  void close_panel();
  // All of the body's text, top to bottom, for tests and for reading a window back.
  std::vector<std::string> texts() const;

 protected:
  virtual void build() = 0;

  // Starts a background job on the overlay's workers; `job` runs off the interface thread.
  void spawn(std::string name, std::function<void(std::stop_token)> job);

  QVBoxLayout* body() const { return body_; }
  QFont font(double size, std::string_view family = F_TEXT, bool bold = false) const;
  void header(const std::string& title);
  QLabel* label(QWidget* parent, const std::string& text, std::string_view colour = FG,
                double size = 9, std::string_view family = F_TEXT,
                std::string_view background = SURFACE, bool wrap = true);
  QLabel* button(QWidget* parent, const std::string& text, std::function<void()> action,
                 bool primary = false, std::string_view background = {});
  void section(const std::string& text);
  void footer_msg();
  // A row container in the body with padding pad at the sides.
  QWidget* row(int above = 0, int below = 0, int spacing = 0);

  template <class F>
  void guard(std::string_view where, F&& fn) {
    guarded(host_.log, where, std::forward<F>(fn));
  }

  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

  SideHost host_;

 private:
  // Lets background jobs reach the window only while it exists.
  struct Link {
    std::mutex mu;
    SideWindow* window = nullptr;
  };

  void place();
  void drag_handle(QWidget* w);

  const std::string key_;
  const int pad_;
  const int width_;
  QVBoxLayout* body_ = nullptr;
  std::shared_ptr<Link> link_;
  std::optional<std::pair<QPoint, QPoint>> drag_;  // pointer and window at the press
  bool closing_ = false;
};

}  // namespace vantrel
