#pragma once

#include <cstdint>

class QComboBox;

namespace ui {

// The four level labels in order, placeholder "(Select one)", "Internal (5)" chosen.
[[nodiscard]] QComboBox* levelComboBox();
// The chosen label as a level; no choice or any other text is 5.
[[nodiscard]] std::int64_t chosenLevel(const QComboBox& levels);
// Chooses the label a stored level preselects.
void chooseLevel(QComboBox& levels, std::int64_t level);

}  // namespace ui
