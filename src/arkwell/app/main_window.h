#pragma once

#include "ui_common/main_window.h"

namespace arkwell {

// The vault's window, with its title and start size.
class MainWindow final : public ui::MainWindow {
    Q_OBJECT

  public:
    MainWindow();

  signals:
    // The operator closes the window: the application is about to end.
    void closing();

  protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace arkwell
