/*
 * Draws a list row with its level mark at the right-hand end and turns mouse clicks into taps.
 * paint() divides the row between the standard item and the mark. editorEvent() divides it by the
 * tick box: events there go to the base class, which toggles the tick, while a left click
 * elsewhere emits tapped.
 */
#include "client/file_row_delegate.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include "ui_common/file_roles.h"

namespace client {

namespace {

constexpr int kMarkPadding = 12;
constexpr int kRowPadding = 6;

QFont markFont(const QStyleOptionViewItem& option) {
    QFont font = option.font;
    font.setItalic(true);
    return font;
}

QStyle* styleOf(const QStyleOptionViewItem& option) {
    // The option may come without a widget; the application's style then stands in.
    return option.widget ? option.widget->style() : QApplication::style();
}

}  // namespace

void FileRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    const QString mark = index.data(ui::LevelMarkRole).toString();
    // The same italic font serves for measuring and for drawing; measuring with the row's upright
    // font could leave too little room.
    const QFont font = markFont(option);
    // Padding on both sides: a mark 70 pixels wide takes 94. In a row from x 0 to 399 the item
    // then ends at 305, and the mark's rectangle runs from 306 to 387 once the right padding is
    // taken off.
    const int markWidth = QFontMetrics(font).horizontalAdvance(mark) + 2 * kMarkPadding;

    // A narrowed copy, so that the base class elides a long name before the mark instead of
    // drawing beneath it.
    QStyleOptionViewItem rest = option;
    rest.rect.setRight(option.rect.right() - markWidth);
    QStyledItemDelegate::paint(painter, rest, index);

    QRect markRect = option.rect;
    markRect.setLeft(rest.rect.right() + 1);
    markRect.adjust(0, 0, -kMarkPadding, 0);
    // The view goes on using this painter for other rows, so the font and pen must be put back.
    painter->save();
    painter->setFont(font);
    painter->setPen(option.palette.color(QPalette::Text));
    painter->drawText(markRect, Qt::AlignRight | Qt::AlignVCenter, mark);
    painter->restore();
}

// Adds 6 pixels above and below the standard height, so 20 becomes 32.
QSize FileRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    // No width of its own: a row takes the view's, so a long name is elided, never scrolled.
    return {0, QStyledItemDelegate::sizeHint(option, index).height() + 2 * kRowPadding};
}

QRect FileRowDelegate::tickBoxRect(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    QStyleOptionViewItem item = option;
    // Fills in the item's data from the index, including its check state; without it the style
    // would not know that the row has a tick box to locate.
    initStyleOption(&item, index);
    return styleOf(option)->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &item,
                                           option.widget);
}

bool FileRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                  const QStyleOptionViewItem& option, const QModelIndex& index) {
    const bool release = event->type() == QEvent::MouseButtonRelease;
    if (release || event->type() == QEvent::MouseButtonDblClick) {
        // The cast is valid because only a button release or a double click gets here, and Qt
        // delivers both as QMouseEvent.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const bool onTickBox = tickBoxRect(option, index).contains(mouse->position().toPoint());
        if (!onTickBox && mouse->button() == Qt::LeftButton) {
            // The release that follows a double click is a tap of its own already.
            if (release) emit tapped(index);
            // Marks the event as handled, for the double click too. Otherwise the view could go on
            // to emit activated, which opens the actions as well.
            return true;
        }
    }
    // Clicks on the tick box, other mouse buttons and key presses such as Space take the standard
    // path, which changes a tick through the model's setData().
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

}  // namespace client
