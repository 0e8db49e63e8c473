#pragma once

#include <QAbstractListModel>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "core/catalogue/database.h"

namespace client {

// The browser's mark for a level: "TOP SECRET" from 10, "SECRET" from 7, "PUBLIC" for exactly
// 1 and "Internal" for every other level.
[[nodiscard]] std::string_view remoteLevelMark(std::int64_t level);

// The catalogue as the server listed it, one row per entry, with a tick per file ID. Ticks are
// kept across refreshes, so an ID stays ticked while its file is gone from the list.
// DisplayRole: "name (size)"; AccessibleTextRole: that and the mark; CheckStateRole: the tick;
// and the roles of ui_common/file_roles.h.
class FileListModel final : public QAbstractListModel {
    Q_OBJECT

  public:
    using QAbstractListModel::QAbstractListModel;

    void setFiles(std::vector<ark::FileRecord> files);
    [[nodiscard]] const ark::FileRecord& file(int row) const { return files_.at(row); }
    // The ticked IDs, listed or not.
    [[nodiscard]] std::vector<std::int64_t> tickedIds() const;
    // The ticked entries in the order of tickedIds(); one no longer listed has only its ID.
    [[nodiscard]] std::vector<ark::FileRecord> tickedFiles() const;
    void clearTicks();

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    std::vector<ark::FileRecord> files_;
    std::map<std::int64_t, bool> ticked_;
};

}  // namespace client
