#pragma once

#include <QSortFilterProxyModel>
#include <optional>
#include <vector>

namespace ui {

// What the file list is sorted by. Newest keeps the order the catalogue gives, newest first.
enum class FileOrder {
    Newest,
    Oldest,
    NameAscending,
    NameDescending,
    LargestFirst,
    SmallestFirst,
    HighestLevelFirst,
    LowestLevelFirst,
};

// Filters and sorts a file list model that answers the roles of file_roles.h: rows whose name
// contains the text, ignoring case, and, when a level label is chosen, whose mark is that
// label's. Ticks stay in the source model, so they survive any filter and order.
class FileFilterProxy final : public QSortFilterProxyModel {
    Q_OBJECT

  public:
    explicit FileFilterProxy(QObject* parent = nullptr);

    void setSourceModel(QAbstractItemModel* source) override;

    void setNameFilter(const QString& text);
    // An index in ark::kLevelLabels, or none for every level.
    void setLevelFilter(std::optional<int> label);
    void setOrder(FileOrder order);
    [[nodiscard]] FileOrder order() const { return order_; }

    // Ticks every row that is shown.
    void tickAllShown();
    // Ticked rows among those shown.
    [[nodiscard]] int tickedShown() const;
    // Rows of the source model, shown or not.
    [[nodiscard]] int listedCount() const;
    // The level labels (indices in ark::kLevelLabels) that rows of the source model show, in
    // ascending order: the only ones worth filtering by.
    [[nodiscard]] std::vector<int> listedLabels() const;

  signals:
    // The source model gained, lost or replaced rows.
    void listingChanged();

  protected:
    [[nodiscard]] bool filterAcceptsRow(int sourceRow,
                                        const QModelIndex& sourceParent) const override;
    [[nodiscard]] bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

  private:
    void refilter();

    std::vector<QMetaObject::Connection> sourceConnections_;
    QString nameFilter_;
    std::optional<int> levelFilter_;
    FileOrder order_ = FileOrder::Newest;
};

}  // namespace ui
