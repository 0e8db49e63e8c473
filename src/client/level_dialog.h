#pragma once

#include <QString>
#include <cstdint>
#include <functional>

class QWidget;

namespace client {

// A window-modal dialog titled title: "Access Level:" above the level select, the buttons
// acceptText and "Cancel". onChosen gets the level when acceptText is pressed; Cancel ends it.
// objectName "levelDialog".
void askLevel(QWidget* parent, const QString& title, const QString& acceptText,
              std::function<void(std::int64_t level)> onChosen);

}  // namespace client
