/*
 * Walks the visible widgets under a root and collects one line of text per layout fault.
 * layoutFaults settles the root's layout and checks the root's own size; check then visits each
 * visible child that is not a window, and for each widget checkPlacement compares what its layout
 * placed with the parent and with each other. The checks append to one shared list and none stops
 * at the first fault, so a single call reports them together. markCorner is separate and takes a
 * picture of part of a list row.
 */
#include "layout_check.h"

#include <QAbstractItemView>
#include <QAction>
#include <QLabel>
#include <QLayout>
#include <QRegularExpression>
#include <QToolBar>
#include <QWidget>

namespace {

QString nameOf(const QWidget& widget) {
    const QString name = widget.objectName();
    return QStringLiteral("%1 \"%2\"")
        .arg(QString::fromLatin1(widget.metaObject()->className()),
             name.isEmpty() ? widget.accessibleName() : name);
}

QString sizeText(const QSize& size) {
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// What a label shows of its text: a mnemonic's "&" is not drawn.
QString drawnText(const QLabel& label) {
    QString text = label.text();
    // Removes an "&" that is not followed by another: "&Name" becomes "Name" and "A && B" becomes
    // "A & B". Without a buddy the label draws the "&", so the text stays as it is.
    if (label.buddy()) text.replace(QRegularExpression(QStringLiteral("&(?!&)")), QString());
    return text;
}

void checkSize(const QWidget& widget, QStringList& faults) {
    // Per axis, the larger of hint and minimum, capped by the maximum: hint 80x20, minimum 100x10
    // and maximum 90x50 give 90x20.
    const QSize least =
        widget.minimumSizeHint().expandedTo(widget.minimumSize()).boundedTo(widget.maximumSize());
    if (least.isValid() && (widget.width() < least.width() || widget.height() < least.height())) {
        faults << QStringLiteral("%1 is %2, below its minimum %3")
                      .arg(nameOf(widget), sizeText(widget.size()), sizeText(least));
    }
    const auto* label = qobject_cast<const QLabel*>(&widget);
    // Wrapped text can go on to another line and rich text contains markup, so the width of the
    // plain string would say nothing about either.
    if (label && !label->wordWrap() && label->textFormat() != Qt::RichText &&
        !label->text().isEmpty()) {
        // The margin lies on both sides: contents 100 wide with a margin of 4 leave 92 pixels, and
        // a text that needs 93 is cut.
        const int room = label->contentsRect().width() - 2 * label->margin();
        const int needed = label->fontMetrics().horizontalAdvance(drawnText(*label));
        if (room < needed) {
            faults << QStringLiteral("%1 cuts \"%2\": room for %3 pixels, needs %4")
                          .arg(nameOf(widget), drawnText(*label))
                          .arg(room)
                          .arg(needed);
        }
    }
}

// The widgets a layout places, at any depth of nested layouts.
void placedBy(const QLayout& layout, QList<QWidget*>& widgets) {
    // A spacer item has neither widget nor layout and adds nothing. Widgets of nested layouts
    // belong to the same parent widget, so their geometries can be compared directly.
    for (int i = 0; i < layout.count(); ++i) {
        QLayoutItem* item = layout.itemAt(i);
        if (QWidget* widget = item->widget(); widget && widget->isVisible()) widgets << widget;
        if (const QLayout* inner = item->layout()) placedBy(*inner, widgets);
    }
}

void checkPlacement(const QWidget& parent, QStringList& faults) {
    if (!parent.layout()) return;
    QList<QWidget*> placed;
    placedBy(*parent.layout(), placed);
    for (int i = 0; i < placed.size(); ++i) {
        checkSize(*placed[i], faults);
        const QRect here = placed[i]->geometry();
        if (!parent.rect().contains(here)) {
            faults << QStringLiteral("%1 sticks out of %2").arg(nameOf(*placed[i]), nameOf(parent));
        }
        // Starting after i reports each pair once. Neighbours that only touch do not intersect: 10
        // pixels from x = 0 end at 9, and the next may start at 10.
        for (int j = i + 1; j < placed.size(); ++j) {
            if (here.intersects(placed[j]->geometry())) {
                faults
                    << QStringLiteral("%1 overlaps %2").arg(nameOf(*placed[i]), nameOf(*placed[j]));
            }
        }
    }
}

void checkToolbar(const QToolBar& toolbar, QStringList& faults) {
    for (QAction* action : toolbar.actions()) {
        QWidget* button = toolbar.widgetForAction(action);
        // A toolbar hides the button of an action that does not fit, while the action itself stays
        // visible.
        if (action->isVisible() && button && !button->isVisible()) {
            faults << QStringLiteral("%1 has no room in %2")
                          .arg(action->objectName().isEmpty() ? action->text()
                                                              : action->objectName(),
                               nameOf(toolbar));
        }
    }
}

// Sizes are checked where a layout placed a widget; the parts a widget makes of itself (a date
// entry's line edit, a table's header) are its own business.
void check(const QWidget& widget, QStringList& faults) {
    checkPlacement(widget, faults);
    if (const auto* toolbar = qobject_cast<const QToolBar*>(&widget))
        checkToolbar(*toolbar, faults);
    for (const QWidget* child : widget.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisible() && !child->isWindow()) check(*child, faults);
    }
}

}  // namespace

QStringList layoutFaults(QWidget& root) {
    // What a resize asked for is laid out once the events it posted are handled.
    if (QLayout* layout = root.layout()) layout->activate();
    QStringList faults;
    checkSize(root, faults);
    check(root, faults);
    return faults;
}

QImage markCorner(QAbstractItemView& list, const QModelIndex& row) {
    constexpr int kMarkWidth = 90;
    // visualRect is in viewport coordinates, which is why the viewport is grabbed and not the
    // list.
    const QRect whole = list.visualRect(row);
    return list.viewport()
        ->grab(QRect(whole.right() - kMarkWidth, whole.top(), kMarkWidth, whole.height()))
        .toImage();
}
