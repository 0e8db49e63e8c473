#pragma once

#include <QStyledItemDelegate>

namespace client {

// Draws a browser row: tick box, file icon, "name (size)" and, right-aligned in italics, the
// level mark. A click on the tick box toggles it; a click anywhere else on the row is a tap.
class FileRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT

  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const override;

  signals:
    void tapped(const QModelIndex& index);

  protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

  private:
    [[nodiscard]] QRect tickBoxRect(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const;
};

}  // namespace client
