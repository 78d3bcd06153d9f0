#pragma once
// The large alert over the game: one line in red capitals near the top of the screen for a
// moment, on a window that shows nothing but the text and lets every click through.

#include <QWidget>
#include <memory>
#include <string>

#include "platform/clock.hpp"
#include "ui/kit.hpp"

namespace vantrel {

inline constexpr int BANNER_W = 900;
inline constexpr int BANNER_H = 110;
inline constexpr double BANNER_SHOWN = 2.5;
inline constexpr double BANNER_TOP = 0.18;  // of the screen height
inline constexpr int BANNER_POINTS = 44;

class AlertBanner final : public QWidget {
 public:
  explicit AlertBanner(QWidget* owner, std::shared_ptr<Clock> clock = real_clock());

  // Replaces the text and starts the time again.
  void show_alert(const std::string& text);
  // Hides the banner once its time is up.
  void tick();

  const Canvas& canvas() const { return c_; }
  double shown_at() const { return shown_at_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::shared_ptr<Clock> clock_;
  Canvas c_;
  double shown_at_ = 0;  // wall time, 0 while none is shown
};

}  // namespace vantrel
