#pragma once

#include <QString>
#include <memory>
#include <string>
#include <utility>

#include "client/busy_cursor.h"
#include "core/error.h"
#include "ui_common/file_picker.h"
#include "ui_common/main_window.h"
#include "ui_common/ui_thread.h"

class QApplication;

namespace ark {
class TunnelClient;
}

namespace client {

// Registers the client's names with Qt; its settings (the trusted server certificates) are kept
// under the organisation and application names.
void nameApplication();

// The client's window: "Corvane Remote Client", 800 x 600.
class ClientWindow final : public ui::MainWindow {
    Q_OBJECT

  public:
    ClientWindow();
};

// The application record, one per process, handed by reference to every screen.
class ClientApp {
  public:
    ClientApp(QApplication& app, ui::MainWindow& window, std::unique_ptr<ui::FilePicker> picker);
    ~ClientApp();

    QApplication& App;
    ui::MainWindow& Window;
    // The role the login reply carried; only exactly "admin" unlocks the administrator's controls.
    std::string MyRole;

    [[nodiscard]] ui::FilePicker& Files() { return *picker_; }
    [[nodiscard]] bool isAdmin() const { return MyRole == "admin"; }

    // The one connection, set once by the connect screen and kept for the rest of the run.
    void setTunnel(std::unique_ptr<ark::TunnelClient> tunnel);
    [[nodiscard]] bool isConnected() const { return tunnel_ != nullptr; }
    [[nodiscard]] ark::TunnelClient& Tunnel() { return *tunnel_; }
    // Runs call(Tunnel()) on the UI thread under a wait cursor. While a transfer holds the
    // connection it fails at once instead of freezing the window until the transfer ends.
    template <class Call>
    auto exchangeNow(Call call) -> decltype(call(std::declval<ark::TunnelClient&>())) {
        if (transferRunning()) return std::unexpected(ark::Error{kTransferRunning});
        const BusyCursor busy;
        return call(Tunnel());
    }
    // Shuts the connection down, so that running transfers end at once, and waits for them.
    void shutDown();

    template <class Fn>
    void runOnUI(Fn fn) {
        ui::runOnUI(uiContext(), std::move(fn));
    }

  private:
    static constexpr const char* kTransferRunning =
        "A transfer is still running; try again when it has finished.";

    [[nodiscard]] QObject* uiContext() const;
    [[nodiscard]] bool transferRunning() const;

    std::unique_ptr<ui::FilePicker> picker_;
    std::unique_ptr<ark::TunnelClient> tunnel_;
};

using ui::runInBackground;
using ui::runLongInBackground;

}  // namespace client
