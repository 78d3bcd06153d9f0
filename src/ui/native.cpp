#include "ui/native.hpp"

#include <QWidget>

namespace vantrel {

void style_window(QWidget* win) {
  if (!win) return;
  // Let the toolkit create the native window now, as callers expect after styling.
  win->winId();
}

void set_clickthrough(QWidget* win, bool on) {
  if (!win) return;
  if (win->windowFlags().testFlag(Qt::WindowTransparentForInput) == on) return;
  bool visible = win->isVisible();
  // Changing window flags re-creates the native window, which hides it.
  win->setWindowFlag(Qt::WindowTransparentForInput, on);
  if (visible) win->show();
}

}  // namespace vantrel
