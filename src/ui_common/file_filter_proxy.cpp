#include "ui_common/file_filter_proxy.h"

#include <algorithm>

#include "ui_common/file_roles.h"

namespace ui {

namespace {

// -1, 0 or 1 for the order's key, ascending.
int compareBy(FileOrder order, const QModelIndex& left, const QModelIndex& right) {
    const auto compareNumbers = [&](int role) {
        const qint64 a = left.data(role).toLongLong();
        const qint64 b = right.data(role).toLongLong();
        return a < b ? -1 : (a > b ? 1 : 0);
    };
    switch (order) {
        case FileOrder::NameAscending:
        case FileOrder::NameDescending:
            return QString::compare(left.data(FileNameRole).toString(),
                                    right.data(FileNameRole).toString(), Qt::CaseInsensitive);
        case FileOrder::LargestFirst:
        case FileOrder::SmallestFirst:
            return compareNumbers(FileSizeRole);
        case FileOrder::HighestLevelFirst:
        case FileOrder::LowestLevelFirst:
            return compareNumbers(FileLevelRole);
        case FileOrder::Newest:
        case FileOrder::Oldest:
            return QString::compare(left.data(FileAddedRole).toString(),
                                    right.data(FileAddedRole).toString());
    }
    return 0;
}

bool descending(FileOrder order) {
    return order == FileOrder::NameDescending || order == FileOrder::LargestFirst ||
           order == FileOrder::HighestLevelFirst || order == FileOrder::Newest;
}

}  // namespace

FileFilterProxy::FileFilterProxy(QObject* parent) : QSortFilterProxyModel(parent) {
    // A tick changes no name, so it neither re-sorts nor re-filters the rows.
    setFilterRole(FileNameRole);
    setSortRole(FileNameRole);
}

void FileFilterProxy::setSourceModel(QAbstractItemModel* source) {
    for (const QMetaObject::Connection& connection : sourceConnections_) disconnect(connection);
    sourceConnections_.clear();
    QSortFilterProxyModel::setSourceModel(source);
    if (source) {
        const auto changed = [this] { emit listingChanged(); };
        sourceConnections_ = {
            connect(source, &QAbstractItemModel::modelReset, this, changed),
            connect(source, &QAbstractItemModel::rowsInserted, this, changed),
            connect(source, &QAbstractItemModel::rowsRemoved, this, changed),
        };
    }
    emit listingChanged();
}

void FileFilterProxy::setNameFilter(const QString& text) {
    if (text == nameFilter_) return;
    nameFilter_ = text;
    refilter();
}

void FileFilterProxy::setLevelFilter(std::optional<int> label) {
    if (label == levelFilter_) return;
    levelFilter_ = label;
    refilter();
}

void FileFilterProxy::refilter() {
    // One relayout of the view: filtering row by row sends a signal per run of rows that comes
    // or goes, which on a long list with scattered matches costs far more.
    invalidate();
}

void FileFilterProxy::setOrder(FileOrder order) {
    order_ = order;
    // The catalogue already lists newest first; unsorted keeps exactly its order.
    if (order == FileOrder::Newest) {
        sort(-1);
    } else {
        // lessThan sorts every order ascending by its key; descending orders flip it here.
        const Qt::SortOrder direction =
            descending(order) ? Qt::DescendingOrder : Qt::AscendingOrder;
        // sort() skips the work when column and direction stay, though the key changed.
        if (sortColumn() == 0 && sortOrder() == direction) {
            invalidate();
        } else {
            sort(0, direction);
        }
    }
}

void FileFilterProxy::tickAllShown() {
    for (int row = 0; row < rowCount(); ++row) {
        setData(index(row, 0), Qt::Checked, Qt::CheckStateRole);
    }
}

int FileFilterProxy::tickedShown() const {
    int ticked = 0;
    for (int row = 0; row < rowCount(); ++row) {
        ticked += index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked;
    }
    return ticked;
}

int FileFilterProxy::listedCount() const {
    return sourceModel() ? sourceModel()->rowCount() : 0;
}

std::vector<int> FileFilterProxy::listedLabels() const {
    std::vector<int> labels;
    for (int row = 0; row < listedCount(); ++row) {
        const int label = sourceModel()->index(row, 0).data(LevelLabelRole).toInt();
        if (std::ranges::find(labels, label) == labels.end()) labels.push_back(label);
    }
    std::ranges::sort(labels);
    return labels;
}

bool FileFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const QModelIndex row = sourceModel()->index(sourceRow, 0, sourceParent);
    if (levelFilter_ && row.data(LevelLabelRole).toInt() != *levelFilter_) return false;
    return nameFilter_.isEmpty() ||
           row.data(FileNameRole).toString().contains(nameFilter_, Qt::CaseInsensitive);
}

bool FileFilterProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const int byKey = compareBy(order_, left, right);
    if (byKey != 0) return byKey < 0;
    // Equal keys fall back on the catalogue ID, which grows with every addition.
    return left.data(FileIdRole).toLongLong() < right.data(FileIdRole).toLongLong();
}

}  // namespace ui
