#pragma once

class QApplication;
class QPushButton;

namespace ui {

// Fusion with a dark palette, the same on every platform.
void applyDarkTheme(QApplication& app);

// Buttons whose action needs care: warning (amber) or danger (red).
enum class Importance { Warning, Danger };
void setImportance(QPushButton& button, Importance importance);

}  // namespace ui
