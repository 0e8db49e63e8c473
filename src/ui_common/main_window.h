#pragma once

#include <QMainWindow>
#include <QSize>
#include <QStringList>
#include <functional>

namespace ui {

// The one window of a program. Every screen replaces its content; files dropped on it go to the
// drop handler of the current screen, and are refused while there is none.
class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    using DropHandler = std::function<void(const QStringList& localPaths)>;

    // Starts at size, or the screen's size where that is smaller, and never gets smaller than
    // minimum: every screen of the program fits in minimum without overlap or cut text.
    MainWindow(const QString& title, QSize size, QSize minimum);

    // Makes content the whole window content; the old content is deleted once control returns
    // to the event loop, so a screen may be replaced from one of its own handlers.
    void setContent(QWidget* content);
    void setDropHandler(DropHandler handler);
    void clearDropHandler();

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    DropHandler dropHandler_;
};

}  // namespace ui
