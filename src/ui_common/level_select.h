#pragma once

#include <cstdint>

class QComboBox;

namespace ui {

// The four level labels in order, placeholder "(Select one)", "Internal (5)" chosen.
[[nodiscard]] QComboBox* levelComboBox();
// The entry at index as a level: a label's own level, the number of a "Level N" entry; no
// entry or any other text is 5.
[[nodiscard]] std::int64_t levelAt(const QComboBox& levels, int index);
// The chosen entry as a level, as levelAt reads it.
[[nodiscard]] std::int64_t chosenLevel(const QComboBox& levels);
// Chooses the label of a stored level. A level that has none (the tunnel stores any number) gets
// an entry "Level N" after the four labels, so that saving without a new choice keeps it; the
// entry goes again when another level is chosen this way.
void chooseLevel(QComboBox& levels, std::int64_t level);

}  // namespace ui
