#pragma once

#include <QString>
#include <cstdint>
#include <functional>

class QWidget;

namespace arkwell {

// The level choice of both ways of import, in a dialog with confirmText and "Cancel": "Access
// Level:" above the four level labels, "Internal (5)" chosen at the start. onChosen receives the
// level of the chosen label (5 for anything else).
void askLevel(QWidget* parent, const QString& objectName, const QString& title,
              const QString& confirmText, std::function<void(std::int64_t level)> onChosen);

}  // namespace arkwell
