#pragma once

#include <QString>
#include <cstdint>

class QComboBox;

namespace arkwell {

// A role select ("admin", "viewer") with the placeholder "(Select one)"; role is preselected
// when it is one of the two, otherwise nothing is.
[[nodiscard]] QComboBox* roleSelect(const QString& role);
// Greys out the entries of a level select that an administrator at ownLevel may not grant: they
// still show an account's stored level, but cannot be chosen.
void limitLevelChoices(QComboBox& levels, std::int64_t ownLevel);

}  // namespace arkwell
