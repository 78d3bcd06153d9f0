#include "ui/menu.hpp"

#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QString>

#include "ui/kit.hpp"

namespace vantrel {

namespace {

QString q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QPixmap check_pixmap(int side, std::string_view color) {
  QPixmap pm(side, side);
  pm.fill(Qt::transparent);
  if (!color.empty()) {
    QPainter p(&pm);
    paint_icon(p, ICON_CHECK, QRectF(0, 0, side, side).adjusted(1, 1, -1, -1), QColor(q(color)));
  }
  return pm;
}

}  // namespace

QMenu* make_menu(QWidget* parent) {
  auto* m = new QMenu(parent);
  m->setTearOffEnabled(false);
  m->setFont(qt_font(FontSpec{std::string(F_TEXT), 9, {}}));
  // Check entries show the kit's check mark as their icon (menu_check_icon) instead of the style's
  // indicator, which a style sheet draws as a filled square.
  m->setStyleSheet(QString("QMenu { background: %1; color: %2; border: none; }"
                           "QMenu::item:selected { background: %3; color: %4; }"
                           "QMenu::item:disabled { color: %5; }"
                           "QMenu::separator { height: 1px; background: %6; }")
                       .arg(q(SURFACE), q(FG), q(ACCENT), q(BG), q(FAINT), q(LINE)));
  return m;
}

const QIcon& menu_check_icon(bool checked) {
  // Interface thread only; built on first use, once Qt runs, and never destroyed, since pixmaps
  // must not outlive the application object.
  static const QIcon* icon = [] {
    auto* i = new QIcon[2];
    for (int side : {16, 32}) {
      for (auto mode : {QIcon::Normal, QIcon::Active, QIcon::Disabled})
        i[0].addPixmap(check_pixmap(side, {}), mode);
      i[1].addPixmap(check_pixmap(side, ACCENT), QIcon::Normal);
      i[1].addPixmap(check_pixmap(side, BG), QIcon::Active);
      i[1].addPixmap(check_pixmap(side, FAINT), QIcon::Disabled);
    }
    return i;
  }();
  return icon[checked ? 1 : 0];
}

}  // namespace vantrel
