#include "client/local_files.h"

#include <QDir>
#include <QFileInfo>

namespace client {

namespace {

// A dropped link to a folder is walked; links met during a walk are not.
void collectFrom(const QFileInfo& item, bool dropped, QStringList& files) {
    if (!item.exists()) return;
    if (!item.isDir()) {
        files << item.absoluteFilePath();
        return;
    }
    if (item.isSymLink() && !dropped) return;
    const QFileInfoList entries =
        QDir(item.absoluteFilePath())
            .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                           QDir::Name);
    for (const QFileInfo& entry : entries) collectFrom(entry, false, files);
}

}  // namespace

QStringList collectFiles(const QStringList& droppedPaths) {
    QStringList files;
    for (const QString& path : droppedPaths) collectFrom(QFileInfo(path), true, files);
    return files;
}

}  // namespace client
