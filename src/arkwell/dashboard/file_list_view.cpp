#include "arkwell/dashboard/file_list_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include "ui_common/file_roles.h"

namespace arkwell {

namespace {

constexpr int kMarkPadding = 14;
constexpr int kRowPadding = 10;

QColor markColour(const QString& mark) {
    if (mark == QLatin1String("TOP SECRET")) return {240, 104, 104};
    if (mark == QLatin1String("SECRET")) return {240, 168, 80};
    if (mark == QLatin1String("INTERNAL")) return {110, 170, 240};
    return {130, 200, 130};
}

// Paints the standard tick, icon and text, then the level mark right-aligned in the space kept
// free for it, so a long name is elided before it reaches the mark.
class FileRowDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QString mark = index.data(ui::LevelMarkRole).toString();
        const QFont font = markFont(option.font);
        const int markWidth = QFontMetrics(font).horizontalAdvance(mark) + 2 * kMarkPadding;

        QStyleOptionViewItem text(option);
        text.rect.setRight(option.rect.right() - markWidth);
        // The tick box is filled with Base and outlined from Window: lighter than the rows, so
        // it stands out on a dark list.
        text.palette.setColor(QPalette::Base, QColor(72, 72, 80));
        text.palette.setColor(QPalette::Window, QColor(190, 190, 200));
        QStyledItemDelegate::paint(painter, text, index);

        painter->save();
        painter->setFont(font);
        painter->setPen(markColour(mark));
        const QRect markRect = option.rect.adjusted(0, 0, -kMarkPadding, 0);
        painter->drawText(markRect, Qt::AlignVCenter | Qt::AlignRight, mark);
        painter->restore();
    }

    // No width of its own: a row takes the view's, so a long name is elided, never scrolled.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {0, QStyledItemDelegate::sizeHint(option, index).height() + kRowPadding};
    }

  private:
    static QFont markFont(QFont font) {
        font.setBold(true);
        font.setLetterSpacing(QFont::PercentageSpacing, 105);
        return font;
    }
};

}  // namespace

FileListView::FileListView(QAbstractItemModel* model) {
    setModel(model);
    setItemDelegate(new FileRowDelegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize(QSize(20, 20));
    setAlternatingRowColors(true);
    // The ends of a name tell files apart more often than its middle: "report-...-final.pdf".
    setTextElideMode(Qt::ElideMiddle);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(this, &QListView::clicked, this, &FileListView::choose);
}

void FileListView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        currentIndex().isValid()) {
        choose(currentIndex());
        return;
    }
    QListView::keyPressEvent(event);
}

void FileListView::mouseReleaseEvent(QMouseEvent* event) {
    released_ = indexAt(event->position().toPoint());
    tickBeforeRelease_ = released_.data(Qt::CheckStateRole);
    QListView::mouseReleaseEvent(event);
    released_ = QPersistentModelIndex();
}

void FileListView::choose(const QModelIndex& index) {
    if (!index.isValid()) return;
    if (index == released_ && index.data(Qt::CheckStateRole) != tickBeforeRelease_) return;
    clearSelection();
    emit rowChosen(index.row());
}

}  // namespace arkwell
