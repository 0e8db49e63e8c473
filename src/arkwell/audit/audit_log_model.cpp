/*
 * Feeds a table view from a database that is read on pool threads. setFilter starts a count and a
 * first page; the view's fetchMore or a search for one row asks for further pages, and takePage
 * appends what comes back on the UI thread. The members are touched on the UI thread alone, so
 * tasks carry copies of the filter and the request. generation_ ties an answer to the filter it
 * was asked for, while loading_ and exhausted_ hold back requests that would overlap or find
 * nothing.
 */
#include "arkwell/audit/audit_log_model.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>

#include "ui_common/ui_thread.h"

namespace arkwell {

namespace {

QString cellText(const ark::AuditRow& row, int column) {
    switch (column) {
        case AuditLogModel::Id:
            return QString::number(row.ID);
        case AuditLogModel::Time:
            return auditTime(row.Timestamp);
        case AuditLogModel::User:
            return QString::fromStdString(row.Actor);
        case AuditLogModel::Action:
            return QString::fromStdString(row.Action);
        case AuditLogModel::Details:
            return QString::fromStdString(row.Details);
        default:
            return {};
    }
}

}  // namespace

// An empty timestamp stays empty, so the cell does not show a lone suffix.
QString auditTime(const std::string& timestamp) {
    return timestamp.empty() ? QString()
                             : QString::fromStdString(timestamp) + QStringLiteral(" UTC");
}

AuditLogModel::AuditLogModel(ark::DBManager& db, QObject* parent)
    : QAbstractTableModel(parent), db_(db) {}

void AuditLogModel::setFilter(ark::AuditFilter filter) {
    beginResetModel();
    filter_ = std::move(filter);
    rows_.clear();
    // Raised before the two requests below so that both carry the new number: an answer marked 4
    // that arrives when the model is at 5 is dropped.
    ++generation_;
    loading_ = false;
    exhausted_ = false;
    matching_ = -1;
    sought_.reset();
    endResetModel();

    // The model may be destroyed while the task runs. The pointer is therefore tested on the UI
    // thread, and the answer is posted through the application object, not through the model.
    const QPointer<AuditLogModel> self(this);
    ui::runInBackground([&db = db_, filter = filter_, generation = generation_, self] {
        auto counted = db.CountAudit(filter);
        ui::runOnUI(QCoreApplication::instance(), [self, generation, counted] {
            if (!self || self->generation_ != generation) return;
            if (!counted) {
                emit self->failed(QString::fromStdString(counted.error().message));
                return;
            }
            self->matching_ = *counted;
            emit self->stateChanged();
        });
    });
    requestPage();
}

int AuditLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

int AuditLogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant AuditLogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || std::size_t(index.row()) >= rows_.size()) return {};
    const ark::AuditRow& row = rows_[std::size_t(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return cellText(row, index.column());
        case Qt::ToolTipRole:
            // Details can be longer than their column.
            return index.column() == Details ? cellText(row, Details) : QVariant();
        case Qt::TextAlignmentRole:
            return index.column() == Id ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter))
                                        : QVariant();
        default:
            return {};
    }
}

QVariant AuditLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (section) {
        case Id:
            return QStringLiteral("ID");
        case Time:
            return QStringLiteral("Time");
        case User:
            return QStringLiteral("User");
        case Action:
            return QStringLiteral("Action");
        case Details:
            return QStringLiteral("Details");
        default:
            return {};
    }
}

void AuditLogModel::seekRow(std::int64_t id) {
    sought_ = id;
    continueSeeking();
}

void AuditLogModel::continueSeeking() {
    // A page on its way continues the search when it comes.
    if (!sought_ || loading_) return;
    // Newest first: once the last row read is at or below the id, the row is in or is not there.
    if (!rows_.empty() && rows_.back().ID <= *sought_) {
        // With ids 900 down to 601 loaded, a search for 650 ends here at row 250. If the filter
        // hides 650, find gives end() and no signal goes out. A search for 500 does not get here
        // yet and needs another page.
        const auto found = std::ranges::find(rows_, *sought_, &ark::AuditRow::ID);
        sought_.reset();
        if (found != rows_.end()) emit rowReached(int(found - rows_.begin()));
        return;
    }
    if (exhausted_) {
        sought_.reset();
        return;
    }
    requestPage();
}

bool AuditLogModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && !loading_ && !exhausted_;
}

void AuditLogModel::fetchMore(const QModelIndex& parent) {
    if (canFetchMore(parent)) requestPage();
}

void AuditLogModel::requestPage() {
    loading_ = true;
    ark::AuditPageRequest request{filter_, std::numeric_limits<std::int64_t>::max(), kPageSize};
    // The next page is tied to the last id held rather than to a row count, so rows logged in the
    // meantime do not shift it.
    if (!rows_.empty()) request.beforeId = rows_.back().ID;
    const QPointer<AuditLogModel> self(this);
    ui::runInBackground([&db = db_, request = std::move(request), generation = generation_, self] {
        auto page = db.ReadAuditPage(request);
        ui::runOnUI(QCoreApplication::instance(),
                    [self, generation, page = std::move(page)]() mutable {
                        if (self) self->takePage(generation, std::move(page));
                    });
    });
    emit stateChanged();
}

void AuditLogModel::takePage(quint64 generation, ark::Result<std::vector<ark::AuditRow>> page) {
    // Tested before loading_ is cleared: a page for an old filter must not mark the new filter's
    // own request as finished.
    if (generation != generation_) return;
    loading_ = false;
    if (!page) {
        // No endless retries against a database that fails; a new filter asks again.
        exhausted_ = true;
        sought_.reset();
        // Goes out before failed because the screen writes both into one label, and the error text
        // has to be the one that stays.
        emit stateChanged();
        emit failed(QString::fromStdString(page.error().message));
        return;
    }
    // A short page marks the end: 120 rows finish the list, 300 may have more behind them. If
    // exactly 600 rows match, a third, empty page settles it.
    exhausted_ = page->size() < std::size_t(kPageSize);
    if (!page->empty()) {
        const int first = int(rows_.size());
        // The last row is inclusive: 120 rows arriving after 300 are announced as 300 to 419. An
        // empty page would give a last row before the first, hence the test above.
        beginInsertRows({}, first, first + int(page->size()) - 1);
        rows_.insert(rows_.end(), std::make_move_iterator(page->begin()),
                     std::make_move_iterator(page->end()));
        endInsertRows();
    }
    emit stateChanged();
    continueSeeking();
}

}  // namespace arkwell
