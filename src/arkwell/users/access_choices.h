#pragma once

#include <QString>

class QComboBox;

namespace arkwell {

// A role select ("admin", "viewer") with the placeholder "(Select one)"; role is preselected
// when it is one of the two, otherwise nothing is.
[[nodiscard]] QComboBox* roleSelect(const QString& role);

}  // namespace arkwell
