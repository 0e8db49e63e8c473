#include "ui_common/file_picker.h"

#include <QFileDialog>

namespace ui {

namespace {

void pick(QWidget* parent, QFileDialog::AcceptMode accept, QFileDialog::FileMode mode,
          FilePicker::Done done, const QString& startFolder = {}) {
    auto* dialog = new QFileDialog(parent, {}, startFolder);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(accept);
    dialog->setFileMode(mode);
    if (mode == QFileDialog::Directory) dialog->setOption(QFileDialog::ShowDirsOnly);
    // finished() comes once per answer, also after fileSelected(); keep the path until then.
    auto chosen = std::make_shared<std::optional<QString>>();
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [chosen](const QString& path) { *chosen = path; });
    QObject::connect(dialog, &QFileDialog::finished, dialog,
                     [chosen, done = std::move(done)](int) { done(*chosen); });
    dialog->open();
}

}  // namespace

void QtFilePicker::openFile(QWidget* parent, Done done) {
    pick(parent, QFileDialog::AcceptOpen, QFileDialog::ExistingFile, std::move(done));
}

void QtFilePicker::saveFile(QWidget* parent, const QString& startFolder, Done done) {
    pick(parent, QFileDialog::AcceptSave, QFileDialog::AnyFile, std::move(done), startFolder);
}

void QtFilePicker::openFolder(QWidget* parent, Done done) {
    pick(parent, QFileDialog::AcceptOpen, QFileDialog::Directory, std::move(done));
}

}  // namespace ui
