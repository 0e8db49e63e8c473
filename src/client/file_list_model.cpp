/*
 * Holds the server's file list and the user's ticks and presents both to Qt's views as a flat list
 * of checkable rows. The rows sit in a vector that setFiles() replaces as a whole, while the ticks
 * sit in a map keyed by file ID, so a new listing cannot move a tick to another file. data() turns
 * an entry into the text, icon, tick or raw value that a role asks for, and tickedFiles() joins
 * ticks and rows for the batch download.
 */
#include "client/file_list_model.h"

#include <algorithm>

#include <QApplication>
#include <QIcon>
#include <QStyle>

#include "core/format.h"
#include "ui_common/file_roles.h"

namespace client {

// The tests run from the highest level down, and the first match wins: 12 is "TOP SECRET", 8 is
// "SECRET", 1 is "PUBLIC", and 0, 5 or a negative level is "Internal".
std::string_view remoteLevelMark(std::int64_t level) {
    if (level >= 10) return "TOP SECRET";
    if (level >= 7) return "SECRET";
    if (level == 1) return "PUBLIC";
    return "Internal";
}

namespace {

QString nameWithSize(const ark::FileRecord& file) {
    return QStringLiteral("%1 (%2)").arg(QString::fromStdString(file.OriginalName),
                                         QString::fromStdString(ark::formatBytes(file.FileSize)));
}

// The level label whose mark the row shows.
int levelLabelIndex(std::int64_t level) {
    // Uses the thresholds of remoteLevelMark, and the two must change together or label and mark
    // would disagree: 12 gives 3, 8 gives 2, 1 gives 0, and 0 or 5 gives 1.
    if (level >= 10) return 3;
    if (level >= 7) return 2;
    if (level == 1) return 0;
    return 1;
}

QString markOf(const ark::FileRecord& file) {
    const std::string_view mark = remoteLevelMark(file.MinAccessLevel);
    // The length is passed along because a string_view does not promise a terminating zero.
    return QString::fromLatin1(mark.data(), qsizetype(mark.size()));
}

}  // namespace

void FileListModel::setFiles(std::vector<ark::FileRecord> files) {
    // The change has to sit between the two reset calls, which tell the proxy and the view to drop
    // the indexes they hold into the old rows.
    beginResetModel();
    files_ = std::move(files);
    endResetModel();
}

std::vector<std::int64_t> FileListModel::tickedIds() const {
    std::vector<std::int64_t> ids;
    // An unticked file can still have an entry, holding false, so being in the map is not enough.
    // The map's order makes the IDs come out ascending.
    for (const auto& [id, ticked] : ticked_) {
        if (ticked) ids.push_back(id);
    }
    return ids;
}

std::vector<ark::FileRecord> FileListModel::tickedFiles() const {
    std::vector<ark::FileRecord> ticked;
    for (const std::int64_t id : tickedIds()) {
        const auto listed = std::ranges::find(files_, id, &ark::FileRecord::ID);
        if (listed != files_.end()) {
            ticked.push_back(*listed);
        } else {
            // The file is no longer listed, so just its ID is filled in. That is enough to attempt
            // the download, which goes by ID.
            ticked.emplace_back().ID = id;
        }
    }
    return ticked;
}

void FileListModel::clearTicks() {
    ticked_.clear();
    // With no rows the last index would be row -1, which is not a valid range to announce.
    if (!files_.empty()) {
        emit dataChanged(index(0), index(rowCount() - 1), {Qt::CheckStateRole});
    }
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a row, and the rows of a flat list have no children.
    return parent.isValid() ? 0 : int(files_.size());
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const ark::FileRecord& entry = files_[std::size_t(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return nameWithSize(entry);
        case Qt::DecorationRole:
            return QApplication::style()->standardIcon(QStyle::SP_FileIcon);
        case Qt::CheckStateRole: {
            const auto found = ticked_.find(entry.ID);
            return found != ticked_.end() && found->second ? Qt::Checked : Qt::Unchecked;
        }
        case Qt::AccessibleTextRole:
            return QStringLiteral("%1, %2").arg(nameWithSize(entry), markOf(entry));
        case Qt::ToolTipRole:
            return QString::fromStdString(entry.OriginalName);
        case ui::LevelMarkRole:
            return markOf(entry);
        case ui::FileIdRole:
            return QVariant::fromValue<qint64>(entry.ID);
        case ui::FileNameRole:
            return QString::fromStdString(entry.OriginalName);
        case ui::FileSizeRole:
            return QVariant::fromValue<qint64>(entry.FileSize);
        case ui::FileLevelRole:
            return QVariant::fromValue<qint64>(entry.MinAccessLevel);
        case ui::FileAddedRole:
            return QString::fromStdString(entry.AddedAt);
        case ui::LevelLabelRole:
            return levelLabelIndex(entry.MinAccessLevel);
        default:
            return {};
    }
}

bool FileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= rowCount()) return false;
    // Unticking stores false instead of removing the entry. Only Qt::Checked counts as a tick; a
    // partial check does not.
    ticked_[files_[std::size_t(index.row())].ID] = value.toInt() == Qt::Checked;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Rows are not selectable. ItemIsUserCheckable is what lets the standard delegate toggle the
    // tick on a click or on Space.
    return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
}

}  // namespace client
