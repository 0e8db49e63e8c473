#pragma once

#include <QWidget>

class QListView;
class QToolBar;

namespace ui {
class FileFilterProxy;
}

namespace client {

class ClientApp;
class FileListModel;

// Shows the file browser afresh: fetches the catalogue, nothing ticked, and makes files dropped
// on the window a batch upload.
void showFiles(ClientApp& app);

// The file browser: toolbar, filter bar and the catalogue list. objectName "fileBrowser".
class FileBrowser final : public QWidget {
    Q_OBJECT

  public:
    explicit FileBrowser(ClientApp& app);

    // Fetches the catalogue again and redraws the list; a failure is shown and keeps the rows.
    void refresh();
    [[nodiscard]] FileListModel& model() { return *model_; }

  private:
    [[nodiscard]] QToolBar* makeToolbar();
    void openActions(const QModelIndex& index);
    void downloadTicked();

    ClientApp& app_;
    FileListModel* model_;
    ui::FileFilterProxy* shown_;  // what the list shows of model_
    QListView* list_;
};

}  // namespace client
