#pragma once
// Native window styling and click-through. Where the desktop offers no rounded corners or border
// colour, styling does nothing; the window works with square corners. Also whether a window can
// be opened here at all, asked before the toolkit starts (which would abort without a display).

#include <string>

class QWidget;

namespace vantrel {

void style_window(QWidget* win);
// Pointer input passes through the window to whatever lies below it.
void set_clickthrough(QWidget* win, bool on);

struct DisplayCheck {
  enum class State { usable, none, unreachable };
  State state = State::none;
  std::string display;  // the X display tried, for `unreachable`
};

// What the toolkit would find: an X server that accepts a connection at DISPLAY, or a Wayland
// compositor at WAYLAND_DISPLAY when the toolkit's Wayland plugin is installed. A platform chosen
// through QT_QPA_PLATFORM that needs neither (offscreen, vnc, ...) is taken as usable.
DisplayCheck check_display();

}  // namespace vantrel
