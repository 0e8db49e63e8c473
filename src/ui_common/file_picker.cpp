/*
 * Asks for paths with Qt file dialogs that do not block the caller, and remembers the last output
 * folder. The QtFilePicker methods differ in the modes they give pick(), which opens the dialog
 * and calls done when it finishes. OutputFolder is separate: callers pass its start() to a dialog
 * and hand the chosen path back to it.
 */
#include "ui_common/file_picker.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace ui {

namespace {

void pick(QWidget* parent, QFileDialog::AcceptMode accept, QFileDialog::FileMode mode,
          const PickerStart& start, FilePicker::Done done) {
    auto* dialog = new QFileDialog(parent);
    // pick() returns while the dialog is still open, so the dialog has to delete itself once
    // closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(accept);
    dialog->setFileMode(mode);
    if (mode == QFileDialog::Directory) dialog->setOption(QFileDialog::ShowDirsOnly);
    if (!start.folder.isEmpty()) dialog->setDirectory(start.folder);
    if (!start.nameFilter.isEmpty()) dialog->setNameFilter(start.nameFilter);
    if (!start.fileName.isEmpty()) dialog->selectFile(start.fileName);
    // finished() comes once per answer, also after fileSelected(); keep the path until then.
    auto chosen = std::make_shared<std::optional<QString>>();
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [chosen](const QString& path) { *chosen = path; });
    // Both lambdas share chosen, which therefore outlives pick(). It is still empty here if no
    // file was selected, and done then gets nothing.
    QObject::connect(dialog, &QFileDialog::finished, dialog,
                     [chosen, done = std::move(done)](int) { done(*chosen); });
    dialog->open();
}

}  // namespace

void QtFilePicker::openFile(QWidget* parent, const PickerStart& start, Done done) {
    pick(parent, QFileDialog::AcceptOpen, QFileDialog::ExistingFile, start, std::move(done));
}

void QtFilePicker::saveFile(QWidget* parent, const PickerStart& start, Done done) {
    pick(parent, QFileDialog::AcceptSave, QFileDialog::AnyFile, start, std::move(done));
}

void QtFilePicker::openFolder(QWidget* parent, const PickerStart& start, Done done) {
    pick(parent, QFileDialog::AcceptOpen, QFileDialog::Directory, start, std::move(done));
}

QString OutputFolder::start() const {
    return last_.isEmpty() ? QDir::homePath() : last_;
}

void OutputFolder::rememberFolder(const QString& folder) {
    // An empty path leaves the remembered folder as it was.
    if (!folder.isEmpty()) last_ = QDir::cleanPath(folder);
}

void OutputFolder::rememberFileOf(const QString& filePath) {
    // For /data/out/list.csv this keeps /data/out.
    if (!filePath.isEmpty()) last_ = QFileInfo(filePath).absolutePath();
}

}  // namespace ui
