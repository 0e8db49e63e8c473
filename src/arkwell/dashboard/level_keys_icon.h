#pragma once

#include <QIcon>

namespace arkwell {

// "Protect Levels with Keys...": a key, painted, as the style has no icon of its kind.
[[nodiscard]] QIcon levelKeysIcon();

}  // namespace arkwell
