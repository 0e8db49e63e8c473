/*
 * Paints one drawing into four pixmaps and collects them in an icon.
 */
#include "ui_common/painted_icon.h"

#include <QPixmap>

namespace ui {

QIcon paintedIcon(const std::function<void(QPainter&)>& draw) {
    QIcon icon;
    for (const int side : {16, 24, 32, 48}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // On the 48-pixel pixmap the factor is 2, so x 12 lands on pixel 24.
        painter.scale(side / 24.0, side / 24.0);
        draw(painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace ui
