#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

class QComboBox;

namespace arkwell {

// The four level labels, lowest first: "Public (1)", "Internal (5)", "Secret (7)",
// "Top Secret (10)".
[[nodiscard]] const QStringList& levelLabels();
// The level a label stands for; any other text, the empty one included, stands for 5.
[[nodiscard]] std::int64_t levelFromLabel(const QString& label);
// The label preselected for a stored level: 1, 7 and 10 have their own, every other level
// shows as "Internal (5)".
[[nodiscard]] QString labelForLevel(std::int64_t level);

// A level select with the placeholder "(Select one)", on the label of level.
[[nodiscard]] QComboBox* levelSelect(std::int64_t level = 5);
// A role select ("admin", "viewer") with the placeholder "(Select one)"; role is preselected
// when it is one of the two, otherwise nothing is.
[[nodiscard]] QComboBox* roleSelect(const QString& role);

}  // namespace arkwell
