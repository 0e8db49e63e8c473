/*
 * Holds one screen at a time and passes file drops on to it. Each setContent call swaps the
 * central widget, while the drop handler is set and cleared separately and so outlives a swap
 * unless the screen code changes it. Drops are filtered down to local files first.
 */
#include "arkwell/main_window.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QUrl>

namespace arkwell {

namespace {

QStringList localPaths(const QMimeData* mime) {
    QStringList paths;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) paths << url.toLocalFile();
    }
    return paths;
}

}  // namespace

MainWindow::MainWindow() {
    setWindowTitle(QStringLiteral("Corvane Vault 5.0.0-Refactored"));
    resize(1000, 680);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // On a 1920x1080 area at the origin the centres are (959,539) and (499,339), so the window
        // moves to (460,200).
        move(screen->availableGeometry().center() - rect().center());
    }
    setAcceptDrops(true);
}

void MainWindow::setContent(QWidget* content) {
    if (QWidget* old = takeCentralWidget()) old->deleteLater();
    setCentralWidget(content);
    content->show();
}

void MainWindow::setDropHandler(DropHandler handler) {
    dropHandler_ = std::move(handler);
}

void MainWindow::clearDropHandler() {
    dropHandler_ = nullptr;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    emit closing();
    QMainWindow::closeEvent(event);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (dropHandler_ && !localPaths(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QStringList paths = localPaths(event->mimeData());
    // Checked again because the handler may have been cleared since the drag entered.
    if (!dropHandler_ || paths.isEmpty()) return;
    event->acceptProposedAction();
    // A copy: the handler may replace itself by changing the screen.
    const DropHandler handler = dropHandler_;
    handler(paths);
}

}  // namespace arkwell
