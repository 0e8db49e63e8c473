#include "arkwell/vault_check/verify_icon.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

namespace arkwell {

namespace {

QPixmap paintedAt(int side) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(side / 24.0, side / 24.0);
    const QColor ink = QApplication::palette().color(QPalette::WindowText);

    // The container: a box with a lid line, behind the glass.
    painter.setPen(QPen(ink, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(2, 3, 13, 15), 1.5, 1.5);
    painter.drawLine(QPointF(2, 7), QPointF(15, 7));

    // The glass, its lens filled so the box does not show through, and its handle.
    painter.setBrush(QApplication::palette().color(QPalette::Window));
    painter.setPen(QPen(QColor(110, 170, 240), 2.2));
    painter.drawEllipse(QPointF(14, 13), 5, 5);
    painter.setPen(QPen(QColor(110, 170, 240), 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(17.8, 16.8), QPointF(22, 21));
    return pixmap;
}

}  // namespace

QIcon verifyIcon() {
    QIcon icon;
    for (const int side : {16, 24, 32, 48}) icon.addPixmap(paintedAt(side));
    return icon;
}

}  // namespace arkwell
