#include "arkwell/dashboard/level_keys_icon.h"

#include <QPainter>
#include <QPainterPath>

#include "ui_common/painted_icon.h"

namespace arkwell {

namespace {

void drawKey(QPainter& painter) {
    painter.setPen(QPen(QColor(30, 30, 34), 1.1));
    painter.setBrush(QColor(226, 176, 60));

    // The bow with its hole, then the blade with two teeth, as one outline.
    QPainterPath key;
    key.addEllipse(QPointF(7, 12), 5.5, 5.5);
    key.addRect(QRectF(11.5, 10.5, 11, 3));
    key.addRect(QRectF(17, 13.5, 2, 3.5));
    key.addRect(QRectF(20.5, 13.5, 2, 2.5));
    key = key.simplified();
    QPainterPath hole;
    hole.addEllipse(QPointF(5.8, 12), 1.8, 1.8);
    painter.drawPath(key.subtracted(hole));
}

}  // namespace

QIcon levelKeysIcon() {
    return ui::paintedIcon(drawKey);
}

}  // namespace arkwell
