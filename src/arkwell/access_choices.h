#pragma once

#include <QString>
#include <cstdint>

class QComboBox;

namespace arkwell {

// A level select with the four level labels and the placeholder "(Select one)", on the label
// preselected for level.
[[nodiscard]] QComboBox* levelSelect(std::int64_t level);
// The level the select's text stands for; no selection stands for 5.
[[nodiscard]] std::int64_t selectedLevel(const QComboBox& select);

// A role select ("admin", "viewer") with the placeholder "(Select one)"; role is preselected
// when it is one of the two, otherwise nothing is.
[[nodiscard]] QComboBox* roleSelect(const QString& role);

}  // namespace arkwell
