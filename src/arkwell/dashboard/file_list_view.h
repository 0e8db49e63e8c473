#pragma once

#include <QListView>

namespace arkwell {

// The dashboard's file list: only the rows in sight are painted, each as tick, file icon, name
// and size, and the level mark at the right edge. A click on a row (not on its tick) or Enter
// chooses it; the row does not stay selected, so it can be chosen again.
class FileListView final : public QListView {
    Q_OBJECT

  public:
    explicit FileListView(QAbstractItemModel* model);

  signals:
    // A row of the view's model.
    void rowChosen(int row);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void choose(const QModelIndex& index);

    // The view reports a click on the tick box as a click on the row, too; these tell the two
    // apart while a mouse release is being handled.
    QPersistentModelIndex released_;
    QVariant tickBeforeRelease_;
};

}  // namespace arkwell
