#pragma once

#include "core/command_line.h"

namespace ui {

// -lock-after: minutes without input before a session locks, 0 for never.
[[nodiscard]] ark::Option lockAfterOption(int& minutes);

}  // namespace ui
