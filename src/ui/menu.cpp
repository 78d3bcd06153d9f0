#include "ui/menu.hpp"

#include <QMenu>
#include <QString>

#include "ui/kit.hpp"

namespace vantrel {

namespace {

QString q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

QMenu* make_menu(QWidget* parent) {
  auto* m = new QMenu(parent);
  m->setTearOffEnabled(false);
  m->setFont(qt_font(FontSpec{std::string(F_TEXT), 9, {}}));
  m->setStyleSheet(QString("QMenu { background: %1; color: %2; border: none; }"
                           "QMenu::item:selected { background: %3; color: %4; }"
                           "QMenu::item:disabled { color: %5; }"
                           "QMenu::indicator:checked { background: %3; }"
                           "QMenu::separator { height: 1px; background: %6; }")
                       .arg(q(SURFACE), q(FG), q(ACCENT), q(BG), q(FAINT), q(LINE)));
  return m;
}

}  // namespace vantrel
