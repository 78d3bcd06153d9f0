#pragma once
// Popup menus in the common dark look.

class QMenu;
class QWidget;

namespace vantrel {

// An empty popup menu: SURFACE background, FG text, the highlighted entry in ACCENT with BG text,
// check marks in ACCENT, flat and without border, F_TEXT at 9 points whatever the scale.
QMenu* make_menu(QWidget* parent);

}  // namespace vantrel
