#include "arkwell/dashboard/dropped_files.h"

#include <QFile>
#include <algorithm>
#include <filesystem>
#include <vector>

namespace arkwell {

namespace {

namespace fs = std::filesystem;

void walk(const fs::path& folder, QStringList& files) {
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(*it);
    }
    std::ranges::sort(entries, {}, [](const fs::directory_entry& entry) {
        return entry.path().filename().native();
    });
    for (const fs::directory_entry& entry : entries) {
        const fs::file_status status = entry.symlink_status(error);
        if (error) continue;
        if (fs::is_directory(status)) {
            walk(entry.path(), files);
        } else {
            files << QFile::decodeName(entry.path().c_str());
        }
    }
}

}  // namespace

QStringList collectDroppedFiles(const QStringList& paths) {
    QStringList files;
    for (const QString& path : paths) {
        const fs::path item(QFile::encodeName(path).toStdString());
        std::error_code error;
        const fs::file_status status = fs::status(item, error);
        if (error) continue;
        if (fs::is_directory(status)) {
            walk(item, files);
        } else {
            files << path;
        }
    }
    return files;
}

}  // namespace arkwell
