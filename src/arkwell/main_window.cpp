#include "arkwell/main_window.h"

namespace arkwell {

MainWindow::MainWindow()
    : ui::MainWindow(QStringLiteral("Corvane Vault 5.0.0-Refactored"), QSize(1000, 680)) {}

}  // namespace arkwell
