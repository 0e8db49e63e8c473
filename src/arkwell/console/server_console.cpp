/*
 * Runs the server's control screen: load a key file, unlock, watch the log, copy the tunnel key,
 * leave. The key bytes wait in keyBuffer_ until unlock() moves them into a background task, and
 * the buttons are enabled and disabled to keep those steps in order. Log lines and task results
 * can outlive the console, so their callbacks hold a QPointer and test it on the UI thread.
 * Leaving cancels a running unlock first and then stops the services in the background before the
 * main menu returns.
 */
#include "arkwell/console/server_console.h"

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <memory>
#include <stop_token>

#include "arkwell/app/vault_app.h"
#include "arkwell/start/main_menu.h"
#include "server/console_log.h"
#include "server/server_mode.h"
#include "ui_common/message_dialogs.h"
#include "ui_common/screen_layout.h"

namespace arkwell {

namespace {

// showLog and tunnelKeyIn both search the log for this exact text, so it has to match the line the
// server writes above the key.
constexpr std::string_view kKeyBlockTitle = "TCP TUNNEL KEY (COPY THIS):";
constexpr std::size_t kTunnelKeyLength = 64;

class ServerConsole final : public QWidget {
  public:
    explicit ServerConsole(VaultApp& v);

  private:
    void buildLayout(QWidget* logView);
    void watchLog();
    void showLog();
    void loadKeyFile();
    void keyFileChosen(const QString& path);
    void unlock();
    void unlockFinished(const std::expected<void, ark::UnlockFailure>& outcome);
    void copyTunnelKey();
    void back();

    VaultApp& v_;
    std::shared_ptr<ark::ConsoleLog> log_;
    // The loaded Megakey file; touched only on the UI thread.
    ark::SecretBytes keyBuffer_;
    // Keeps an unlock still running when the operator leaves from starting the services.
    std::stop_source leaving_;

    QLabel* logLabel_;
    QScrollArea* logScroll_;
    QLabel* status_;
    QPushButton* copyKey_;
    QPushButton* unlock_;
    QPushButton* loadKey_;
    QPushButton* back_;
};

ServerConsole::ServerConsole(VaultApp& v)
    : v_(v),
      log_(ark::resetOstrelLog()),
      logLabel_(new QLabel),
      logScroll_(new QScrollArea),
      status_(ui::boldLabel(QStringLiteral("Status: Waiting for key file..."))),
      copyKey_(ui::namedButton(QStringLiteral("copyTunnelKeyButton"),
                               QStringLiteral("Copy Tunnel Key"))),
      unlock_(ui::namedButton(QStringLiteral("unlockServerButton"),
                              QStringLiteral("Unlock && Start Server"))),
      loadKey_(
          ui::namedButton(QStringLiteral("loadKeyFileButton"), QStringLiteral("Load Key File"))),
      back_(ui::namedButton(QStringLiteral("backToMainMenuButton"),
                            QStringLiteral("Back to Main Menu"))) {
    ark::logWithTime("Ostrel ready. Locked.");

    logLabel_->setObjectName(QStringLiteral("ostrelLog"));
    logLabel_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    logLabel_->setWordWrap(true);
    logLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Log lines are shown as they are; text that looks like markup is not interpreted.
    logLabel_->setTextFormat(Qt::PlainText);
    logLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    logLabel_->setMargin(6);
    logScroll_->setObjectName(QStringLiteral("ostrelLogScroll"));
    logScroll_->setWidgetResizable(true);
    logScroll_->setBackgroundRole(QPalette::Base);
    logScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    logScroll_->setWidget(logLabel_);
    // The label grows after its text is set; follow the range so the newest line stays in view.
    QScrollBar* bar = logScroll_->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, bar, [bar](int, int max) { bar->setValue(max); });

    status_->setObjectName(QStringLiteral("ostrelStatus"));
    copyKey_->setIcon(QIcon::fromTheme(QStringLiteral("edit-copy"),
                                       style()->standardIcon(QStyle::SP_FileDialogContentsView)));
    copyKey_->setEnabled(false);
    unlock_->setEnabled(false);

    connect(loadKey_, &QPushButton::clicked, this, [this] { loadKeyFile(); });
    connect(unlock_, &QPushButton::clicked, this, [this] { unlock(); });
    connect(copyKey_, &QPushButton::clicked, this, [this] { copyTunnelKey(); });
    connect(back_, &QPushButton::clicked, this, [this] { back(); });

    // Runs after the copy button has been disabled, because watchLog shows the log at once and may
    // enable that button again.
    watchLog();
    buildLayout(logScroll_);
}

void ServerConsole::buildLayout(QWidget* logView) {
    QLabel* heading = ui::boldLabel(QStringLiteral("OSTREL SERVER CONTROL"), 4);
    heading->setObjectName(QStringLiteral("ostrelHeading"));
    heading->setAlignment(Qt::AlignCenter);

    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(status_, 1);
    statusRow->addWidget(loadKey_);

    auto* screen = new QVBoxLayout(this);
    screen->addWidget(heading);
    screen->addLayout(statusRow);
    screen->addWidget(unlock_);
    screen->addWidget(ui::separator());
    screen->addWidget(copyKey_);
    screen->addWidget(logView, 1);
    screen->addWidget(back_);
}

// Appends arrive on any thread; the label follows on the UI thread while this console exists.
void ServerConsole::watchLog() {
    log_->subscribe([&v = v_, console = QPointer<ServerConsole>(this)](std::string_view) {
        v.runOnUI([console] {
            if (console) console->showLog();
        });
    });
    // Subscribing comes first: a line added between the two steps is then either in the text read
    // here or brings its own update.
    showLog();
}

void ServerConsole::showLog() {
    const std::string text = log_->text();
    logLabel_->setText(QString::fromStdString(text));
    QScrollBar* bar = logScroll_->verticalScrollBar();
    bar->setValue(bar->maximum());
    // The button is not disabled again while this console exists. The title alone enables it;
    // copyTunnelKey still checks that a whole key follows.
    if (text.find(kKeyBlockTitle) != std::string::npos) copyKey_->setEnabled(true);
}

void ServerConsole::loadKeyFile() {
    // The answer comes through a callback, and the console may be gone by then. A cancelled dialog
    // gives no path and changes nothing.
    v_.Files().openFile(&v_.Window,
                        [console = QPointer<ServerConsole>(this)](std::optional<QString> path) {
                            if (console && path) console->keyFileChosen(*path);
                        });
}

void ServerConsole::keyFileChosen(const QString& path) {
    auto key = ark::readMegakeyFile(QFile::encodeName(path).toStdString());
    if (!key) {
        ark::logWithTime(key.error().message);
        if (key.error().kind == ark::KeyFileError::Kind::WrongSize) {
            status_->setText(QStringLiteral("Status: Invalid File Size"));
            // Overwritten before clear(), which would only set the size to zero and leave the key
            // bytes in memory.
            ark::SecureZero(keyBuffer_);
            keyBuffer_.clear();
            unlock_->setEnabled(false);
        }
        return;
    }
    // Replaces a key loaded earlier, so the last file chosen is the one that unlocks.
    keyBuffer_ = std::move(*key);
    status_->setText(QStringLiteral("Status: Loaded (%1)").arg(QFileInfo(path).fileName()));
    ark::logWithTime("Key file loaded into memory. Ready to unlock.");
    unlock_->setEnabled(true);
}

void ServerConsole::unlock() {
    // Both buttons go off before the task starts, so a second unlock cannot begin and no other key
    // can be loaded while this one runs.
    unlock_->setEnabled(false);
    loadKey_->setEnabled(false);
    // Shared, not copied: the task function may be copied, the key bytes should not be.
    auto megakey = std::make_shared<ark::SecretBytes>(std::move(keyBuffer_));
    // A moved-from buffer may hold anything by the language's rules; clearing it makes it
    // certainly empty.
    keyBuffer_.clear();
    runInBackground(
        [&v = v_, megakey, cancel = leaving_.get_token(), console = QPointer<ServerConsole>(this)] {
            auto outcome = ark::unlockAndStartServices(v.DB, std::move(*megakey), cancel);
            v.runOnUI([console, outcome = std::move(outcome)] {
                if (console) console->unlockFinished(outcome);
            });
        });
}

void ServerConsole::unlockFinished(const std::expected<void, ark::UnlockFailure>& outcome) {
    if (outcome) {
        // Both the load and unlock buttons stay disabled from here on, as the services are
        // running.
        status_->setText(QStringLiteral("Status: SERVER ONLINE"));
        return;
    }
    // A console unlocks once per showing; after a failure only a new key file may be loaded.
    loadKey_->setEnabled(true);
    if (outcome.error().kind == ark::UnlockFailure::Kind::AuthFailed)
        status_->setText(QStringLiteral("Status: Auth Failed"));
}

void ServerConsole::copyTunnelKey() {
    // Reads the key from the log at the moment of the click, so nothing else in the console has to
    // keep a copy of it.
    const auto key = tunnelKeyIn(log_->text());
    if (!key) return;
    QGuiApplication::clipboard()->setText(QString::fromStdString(*key));
    ui::showInfo(&v_.Window, QStringLiteral("Copied"),
                 QStringLiteral("Tunnel Key copied to clipboard."));
}

void ServerConsole::back() {
    // Asked for before the services are stopped; otherwise an unlock still running could start
    // them again afterwards.
    leaving_.request_stop();
    // Keeps a second click from starting another stop while the first is still waiting.
    back_->setEnabled(false);
    ark::SecureZero(keyBuffer_);
    keyBuffer_.clear();
    // The stop waits up to a few seconds for HTTPS requests in progress; tunnel sessions already
    // accepted go on.
    auto hide = v_.ShowLoading(QStringLiteral("Stopping..."));
    // Runs off the UI thread because the stop can wait. The task holds the application and the
    // loading indicator but not the console, so it does not depend on this widget still existing.
    runInBackground([&v = v_, hide] {
        ark::stopServerMode();
        v.runOnUI([&v, hide] {
            hide();
            showMainMenu(v);
        });
    });
}

}  // namespace

std::optional<std::string> tunnelKeyIn(std::string_view log) {
    const std::string marker = std::string(kKeyBlockTitle) + "\n";
    // Searches from the end, so if the log holds several key blocks the newest one counts.
    const auto at = log.rfind(marker);
    if (at == std::string_view::npos) return std::nullopt;
    // The marker is the 27 characters of the title plus a line break. With the title at position
    // 100, the key is read from 128 to 191.
    const std::string_view rest = log.substr(at + marker.size());
    // A block that is cut short gives no key rather than part of one. Only the length is checked,
    // not which characters follow.
    if (rest.size() < kTunnelKeyLength) return std::nullopt;
    return std::string(rest.substr(0, kTunnelKeyLength));
}

void showOstrelUI(VaultApp& v) {
    v.Window.setContent(new ServerConsole(v));
}

}  // namespace arkwell
