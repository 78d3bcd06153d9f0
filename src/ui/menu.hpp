#pragma once
// Popup menus in the common dark look.

class QIcon;
class QMenu;
class QWidget;

namespace vantrel {

// An empty popup menu: SURFACE background, FG text, the highlighted entry in ACCENT with BG text,
// check marks in ACCENT, flat and without border, F_TEXT at 9 points whatever the scale.
QMenu* make_menu(QWidget* parent);

// The check mark of a check entry, drawn by the kit: ACCENT when checked, BG on the highlighted
// entry, nothing when unchecked (the entry keeps its room, so the labels line up).
const QIcon& menu_check_icon(bool checked);

}  // namespace vantrel
