#pragma once

#include "ui_common/main_window.h"

namespace arkwell {

// The vault's window, with its title, start size and minimum size.
class MainWindow final : public ui::MainWindow {
    Q_OBJECT

  public:
    // The smallest size at which every screen fits: it fits a screen of 800 x 600.
    static constexpr QSize kMinimumSize{760, 560};

    MainWindow();

  signals:
    // The operator closes the window: the application is about to end.
    void closing();

  protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace arkwell
