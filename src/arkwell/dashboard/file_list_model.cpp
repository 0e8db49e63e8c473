/*
 * Serves one snapshot of catalogue entries to a list view, answering each role from the record at
 * the row. Ticks live in a set of catalogue IDs beside the records: setData changes the set, data
 * reads it, and tickedRecords filters the records through it. Tick changes are announced with
 * dataChanged, while wiping the names resets the whole model. Rows are plain positions in files_,
 * so a row number means nothing once the list has been wiped.
 */
#include "arkwell/dashboard/file_list_model.h"

#include <QApplication>
#include <QStyle>

#include "core/crypto/secret_bytes.h"
#include "core/format.h"
#include "ui_common/file_roles.h"

namespace arkwell {

namespace {

// The level label whose mark the row shows: the marks split the levels at 5, 7 and 10.
int levelLabelIndex(std::int64_t level) {
    // Tested from the highest threshold down, so the first match wins: level 8 fails the test for
    // 10, passes the one for 7 and gives 2.
    if (level >= 10) return 3;
    if (level >= 7) return 2;
    if (level >= 5) return 1;
    return 0;
}

}  // namespace

QString nameAndSize(const ark::FileRecord& file) {
    return QStringLiteral("%1 (%2)").arg(QString::fromStdString(file.OriginalName),
                                         QString::fromStdString(ark::formatBytes(file.FileSize)));
}

FileListModel::FileListModel(std::vector<ark::FileRecord> files, QObject* parent)
    : QAbstractListModel(parent), files_(std::move(files)) {}

int FileListModel::rowCount(const QModelIndex& parent) const {
    // Only the invalid root index has rows; a valid parent is an entry, and entries have no
    // children.
    return parent.isValid() ? 0 : int(files_.size());
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    // record() checks no bounds, so a row past the end has to be turned away here.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const ark::FileRecord& file = record(index.row());
    const QString mark = QString::fromUtf8(ark::levelMark(file.MinAccessLevel));
    switch (role) {
        case Qt::DisplayRole:
            return nameAndSize(file);
        case Qt::ToolTipRole:
        case Qt::AccessibleTextRole:
            // The view elides long names, so the tooltip and the accessible text carry the full
            // name, with the mark that is otherwise only painted.
            return QStringLiteral("%1, %2").arg(nameAndSize(file), mark);
        case Qt::DecorationRole:
            return QApplication::style()->standardIcon(QStyle::SP_FileIcon);
        case Qt::CheckStateRole:
            return ticked_.contains(file.ID) ? Qt::Checked : Qt::Unchecked;
        case ui::LevelMarkRole:
            return mark;
        case ui::FileIdRole:
            return QVariant::fromValue<qint64>(file.ID);
        case ui::FileNameRole:
            return QString::fromStdString(file.OriginalName);
        case ui::FileSizeRole:
            return QVariant::fromValue<qint64>(file.FileSize);
        case ui::FileLevelRole:
            return QVariant::fromValue<qint64>(file.MinAccessLevel);
        case ui::FileAddedRole:
            return QString::fromStdString(file.AddedAt);
        case ui::LevelLabelRole:
            return levelLabelIndex(file.MinAccessLevel);
        default:
            return {};
    }
}

bool FileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= rowCount()) return false;
    const std::int64_t id = record(index.row()).ID;
    // Any value but Qt::Checked removes the tick, a partly checked one included.
    if (value.value<Qt::CheckState>() == Qt::Checked) {
        ticked_.insert(id);
    } else {
        ticked_.erase(id);
    }
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable |
           Qt::ItemNeverHasChildren;
}

std::vector<ark::FileRecord> FileListModel::tickedRecords() const {
    std::vector<ark::FileRecord> ticked;
    // Walking files_ instead of the unordered set is what gives list order. The result holds
    // copies, which stay usable after the model is wiped.
    for (const ark::FileRecord& file : files_) {
        if (ticked_.contains(file.ID)) ticked.push_back(file);
    }
    return ticked;
}

void FileListModel::clearTicks() {
    ticked_.clear();
    // On an empty list the last row would be -1, which has no valid index, so nothing is emitted.
    if (!files_.empty()) emit dataChanged(index(0), index(rowCount() - 1), {Qt::CheckStateRole});
}

void FileListModel::wipeNames() {
    beginResetModel();
    // The names are overwritten before clear(), which would free their memory without erasing it.
    // The reset around both makes attached views drop their indexes.
    for (ark::FileRecord& file : files_) ark::SecureZero(file.OriginalName);
    files_.clear();
    ticked_.clear();
    endResetModel();
}

}  // namespace arkwell
