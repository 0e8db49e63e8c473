#pragma once

#include <QMainWindow>
#include <QStringList>
#include <functional>

namespace arkwell {

// The one window of arkwell. Every screen replaces its content; files dropped on it go to the
// drop handler of the current screen, and are refused while there is none.
class MainWindow final : public QMainWindow {
    Q_OBJECT

  public:
    using DropHandler = std::function<void(const QStringList& localPaths)>;

    MainWindow();

    // Makes content the whole window content; the old content is deleted once control returns
    // to the event loop, so a screen may be replaced from one of its own handlers.
    void setContent(QWidget* content);
    void setDropHandler(DropHandler handler);
    void clearDropHandler();

  signals:
    // The operator closes the window: the application is about to end.
    void closing();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    DropHandler dropHandler_;
};

}  // namespace arkwell
