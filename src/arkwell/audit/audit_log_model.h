#pragma once

#include <QAbstractTableModel>
#include <optional>
#include <vector>

#include "core/catalogue/database.h"

namespace arkwell {

// The audit rows that match a filter, newest first, read a page at a time on the background
// pool as the view scrolls down; the window never waits for the database. A new filter starts
// over, and pages still on their way for the old one are dropped when they come.
class AuditLogModel final : public QAbstractTableModel {
    Q_OBJECT

  public:
    enum Column { Id, Time, User, Action, Details, ColumnCount };
    static constexpr int kPageSize = 300;

    AuditLogModel(ark::DBManager& db, QObject* parent);

    // Starts over with filter, asking at once for the first page and for how many rows match.
    void setFilter(ark::AuditFilter filter);
    [[nodiscard]] const ark::AuditFilter& filter() const { return filter_; }

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role) const override;
    // Reads on, a page at a time, until the row of that id is in, then tells rowReached where
    // it is; the filter may hide it, then nothing is told. A new filter ends the search.
    void seekRow(std::int64_t id);

    [[nodiscard]] bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    [[nodiscard]] bool loading() const { return loading_; }
    // How many rows match the filter; -1 until counted.
    [[nodiscard]] qint64 matching() const { return matching_; }

  signals:
    // A page came in, the count came in, or a read failed: what the status line shows changed.
    void stateChanged();
    void failed(const QString& message);
    void rowReached(int row);

  private:
    void requestPage();
    void takePage(quint64 generation, ark::Result<std::vector<ark::AuditRow>> page);
    // Tells rowReached once the sought row is in; asks for the next page while it may come.
    void continueSeeking();

    ark::DBManager& db_;
    ark::AuditFilter filter_;
    std::vector<ark::AuditRow> rows_;
    quint64 generation_ = 0;  // which filter a page in flight belongs to
    bool loading_ = false;
    bool exhausted_ = false;
    qint64 matching_ = -1;
    std::optional<std::int64_t> sought_;
};

// How a timestamp as SQLite stores it reads in the table: "2026-03-01 08:00:00 UTC".
[[nodiscard]] QString auditTime(const std::string& timestamp);

}  // namespace arkwell
