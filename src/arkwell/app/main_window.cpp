/*
 * Sets the window's title and sizes, and emits closing() before the base class handles the close
 * event.
 */
#include "arkwell/app/main_window.h"

#include <QCloseEvent>

namespace arkwell {

MainWindow::MainWindow()
    : ui::MainWindow(QStringLiteral("Corvane Vault 5.0.0-Refactored"), QSize(1000, 680),
                     kMinimumSize) {}

void MainWindow::closeEvent(QCloseEvent* event) {
    emit closing();
    ui::MainWindow::closeEvent(event);
}

}  // namespace arkwell
