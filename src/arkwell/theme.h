#pragma once

class QApplication;

namespace arkwell {

// Fusion with a dark palette, the same on every platform.
void applyDarkTheme(QApplication& app);

}  // namespace arkwell
