#pragma once
// Native window styling and click-through. Where the desktop offers no rounded corners or border
// colour, styling does nothing; the window works with square corners.

class QWidget;

namespace vantrel {

void style_window(QWidget* win);
// Pointer input passes through the window to whatever lies below it.
void set_clickthrough(QWidget* win, bool on);

}  // namespace vantrel
