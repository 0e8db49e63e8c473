#include "arkwell/vault_check/verify_icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "ui_common/painted_icon.h"

namespace arkwell {

namespace {

void drawVerify(QPainter& painter) {
    const QPen outline(QColor(30, 30, 34), 1.2);

    // The vault's storage as a drum: a body between two ellipses, one ring across it.
    QLinearGradient metal(QPointF(2, 0), QPointF(15, 0));
    metal.setColorAt(0, QColor(150, 160, 178));
    metal.setColorAt(0.45, QColor(226, 230, 238));
    metal.setColorAt(1, QColor(130, 140, 158));
    QPainterPath drum;
    drum.moveTo(2, 5);
    drum.lineTo(2, 18);
    drum.arcTo(QRectF(2, 16, 13, 4), 180, 180);
    drum.lineTo(15, 5);
    drum.arcTo(QRectF(2, 3, 13, 4), 0, -180);
    painter.setPen(outline);
    painter.setBrush(metal);
    painter.drawPath(drum);
    painter.setBrush(QColor(236, 239, 245));
    painter.drawEllipse(QRectF(2, 3, 13, 4));
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(QRectF(2, 9.5, 13, 4), 180 * 16, 180 * 16);

    // The glass over it: a clear lens in a light rim, readable on dark and light toolbars, and
    // its handle.
    painter.setPen(QPen(QColor(30, 30, 34), 1));
    painter.setBrush(QColor(235, 238, 244));
    painter.drawEllipse(QPointF(15.5, 14), 5.6, 5.6);
    painter.setBrush(QColor(110, 170, 240));
    painter.drawEllipse(QPointF(15.5, 14), 3.8, 3.8);
    painter.setPen(QPen(QColor(190, 120, 50), 3.2, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(19.6, 18.1), QPointF(22.4, 20.9));
}

}  // namespace

QIcon verifyIcon() {
    return ui::paintedIcon(drawVerify);
}

}  // namespace arkwell
