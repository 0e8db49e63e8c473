#pragma once

#include <QAbstractListModel>
#include <unordered_set>
#include <vector>

#include "core/catalogue/database.h"

namespace arkwell {

// One dashboard build's snapshot of the catalogue, one row per entry. The ticks for batch
// decryption are kept by catalogue ID, never by row, so they stay with their entries whichever
// rows the view happens to show. Answers the roles of ui_common/file_roles.h; the level mark is
// "TOP SECRET", "SECRET", "INTERNAL" or "PUBLIC".
class FileListModel final : public QAbstractListModel {
    Q_OBJECT

  public:
    FileListModel(std::vector<ark::FileRecord> files, QObject* parent);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;

    [[nodiscard]] const ark::FileRecord& record(int row) const { return files_[std::size_t(row)]; }
    // The ticked entries, in list order.
    [[nodiscard]] std::vector<ark::FileRecord> tickedRecords() const;
    void clearTicks();
    // Overwrites the decrypted names and empties the list.
    void wipeNames();

  private:
    std::vector<ark::FileRecord> files_;
    std::unordered_set<std::int64_t> ticked_;
};

// "report.pdf (1.5 KiB)": what a row shows left of its level mark.
[[nodiscard]] QString nameAndSize(const ark::FileRecord& file);

}  // namespace arkwell
