#pragma once

#include <Qt>

namespace ui {

// The roles both programs' file list models answer, so that one filter and sort proxy and the
// row delegates can read any of them.
enum FileRole {
    FileIdRole = Qt::UserRole + 1,  // qint64, the catalogue ID
    LevelMarkRole,                  // the mark the row shows, e.g. "SECRET"
    FileNameRole,                   // the original name alone, without the size
    FileSizeRole,                   // qint64, bytes
    FileLevelRole,                  // qint64, the minimum access level
    FileAddedRole,                  // the time of addition as the catalogue gives it
    LevelLabelRole,  // int, the index in ark::kLevelLabels of the label whose mark the row shows
};

}  // namespace ui
