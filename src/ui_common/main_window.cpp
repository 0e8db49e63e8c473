/*
 * Sizes and centres the window, swaps its central widget and passes dropped files to the current
 * handler. A drag is taken only while a handler is set and at least one URL is a local file; the
 * drop checks both again.
 */
#include "ui_common/main_window.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QUrl>

namespace ui {

namespace {

// Other URLs are skipped, so two files and a web link give two paths; an empty list means nothing
// usable.
QStringList localPaths(const QMimeData* mime) {
    QStringList paths;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) paths << url.toLocalFile();
    }
    return paths;
}

}  // namespace

MainWindow::MainWindow(const QString& title, QSize size, QSize minimum) {
    setWindowTitle(title);
    setMinimumSize(minimum);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // The minimum wins over the screen: 1200x800 wanted, 1024x700 available and a minimum of
        // 800x720 give 1024x720.
        resize(size.boundedTo(available.size()).expandedTo(minimum));
        move(available.center() - rect().center());
    } else {
        resize(size);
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

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (dropHandler_ && !localPaths(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QStringList paths = localPaths(event->mimeData());
    if (!dropHandler_ || paths.isEmpty()) return;
    event->acceptProposedAction();
    // A copy: the handler may replace itself by changing the screen.
    const DropHandler handler = dropHandler_;
    handler(paths);
}

}  // namespace ui
