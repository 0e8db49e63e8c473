#pragma once

#include <QIcon>
#include <QPainter>
#include <functional>

namespace ui {

// An icon drawn by draw on a 24 by 24 canvas (antialiased, transparent), at 16, 24, 32 and 48
// pixels: for actions the style has no icon for.
[[nodiscard]] QIcon paintedIcon(const std::function<void(QPainter&)>& draw);

}  // namespace ui
