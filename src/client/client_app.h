#pragma once

#include <QString>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>

#include "client/busy_cursor.h"
#include "core/crypto/secret_bytes.h"
#include "core/error.h"
#include "protocol/tunnel_client.h"
#include "ui_common/file_picker.h"
#include "ui_common/main_window.h"
#include "ui_common/ui_thread.h"

class QApplication;

namespace client {

// Registers the client's names with Qt; its settings (the trusted server certificates) are kept
// under the organisation and application names.
void nameApplication();

// The client's window: "Corvane Remote Client", 800 x 600, at least kMinimumSize.
class ClientWindow final : public ui::MainWindow {
    Q_OBJECT

  public:
    // The smallest size at which every screen fits.
    static constexpr QSize kMinimumSize{640, 480};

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

    // The connection the connect screen opened to address with key, over TLS with the server's
    // certificate fingerprint (empty for a plain channel). Address and key are kept to fill the
    // connect screen in again should the connection be lost. The connection is watched: a
    // server that closes it between exchanges brings the connect screen back at once.
    void setTunnel(std::unique_ptr<ark::TunnelClient> tunnel, QString address, QString key,
                   std::string fingerprint);
    // The name and password the session logged in with, kept in wiped memory until the session
    // ends, so that reopen() can log in again.
    void keepLogin(std::string username, ark::SecretBytes password);
    // Trusts the certificate fingerprint for the connection's address once the server has
    // answered a frame over it (see CertificatePins); forgotten with the connection.
    void pinOnceAnswered(QString fingerprint);
    [[nodiscard]] bool isConnected() const;
    [[nodiscard]] ark::TunnelClient& Tunnel() { return *tunnel_; }
    // For background tasks: keeps their connection alive while they use it, even when the app
    // has moved on to another one.
    [[nodiscard]] std::shared_ptr<ark::TunnelClient> sharedTunnel() const { return tunnel_; }
    [[nodiscard]] const QString& lastAddress() const { return address_; }
    [[nodiscard]] const QString& lastKey() const { return key_; }
    // On the UI thread, after an exchange on used failed: if that connection is lost and still
    // the app's, shows the connect screen again with the address, the key and what happened.
    void checkConnection(const std::shared_ptr<ark::TunnelClient>& used);
    // Closes the connection and shows the connect screen with the address, the key and why.
    void logOut(const QString& why);
    // "Log Out" in the browser and the user administration.
    void logOutByRequest() { logOut(QStringLiteral("Logged out.")); }
    // Closes the connection, which ends a running transfer at once, and logs in again on a new
    // one to the same address over the same channel; on failure the session ends as after a
    // lost connection.
    void reopen();

    // Runs call(Tunnel()) on the UI thread under a wait cursor. While a transfer holds the
    // connection it fails at once instead of freezing the window until the transfer ends.
    template <class Call>
    auto exchangeNow(Call call) -> decltype(call(std::declval<ark::TunnelClient&>())) {
        if (!tunnel_) return std::unexpected(ark::Error{kNotConnected});
        if (tunnel_->busy()) return std::unexpected(ark::Error{kTransferRunning});
        const std::shared_ptr<ark::TunnelClient> used = tunnel_;
        const BusyCursor busy;
        auto result = call(*used);
        pinIfAnswered();
        if (!result) checkConnection(used);
        return result;
    }
    // Set when the window closes; long transfers stop at their next block.
    [[nodiscard]] std::stop_token stopToken() const { return stopping_.get_token(); }
    // Shuts the connection down, so that running transfers end at once, and waits for them
    // for a few seconds at most; false if one is still running then.
    bool shutDown();

    template <class Fn>
    void runOnUI(Fn fn) {
        ui::runOnUI(uiContext(), std::move(fn));
    }

  private:
    static constexpr const char* kTransferRunning =
        "A transfer is still running; try again when it has finished.";
    static constexpr const char* kNotConnected = "not connected";

    [[nodiscard]] QObject* uiContext() const;
    void watch(std::unique_ptr<ark::TunnelClient> tunnel);
    // The connection was lost for reason: the connect screen says so.
    void loseSession(const std::string& reason);
    // The connection is gone: its role, login and dialogs go too, and the connect screen says
    // why.
    void leaveSession(const QString& why);
    void pinIfAnswered();

    std::unique_ptr<ui::FilePicker> picker_;
    std::shared_ptr<ark::TunnelClient> tunnel_;
    QString address_;
    QString key_;
    QString pendingPin_;
    std::string fingerprint_;
    std::string username_;
    ark::SecretBytes password_;
    std::stop_source stopping_;
    // Lets calls queued from other threads find out on the UI thread whether the app still is.
    std::shared_ptr<ClientApp*> alive_ = std::make_shared<ClientApp*>(this);
};

using ui::runInBackground;
using ui::runLongInBackground;

}  // namespace client
