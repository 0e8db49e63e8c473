/*
 * Holds the state of a desktop session and the services that screens share: loading dialog, output
 * pickers, stop signal and audit warnings. BeginSession fills keys, user and credential together,
 * and ClearMemory empties them in an order that lets the last audit row still carry the session's
 * name. Background tasks reach widgets through calls queued to the application object. The audit
 * error sink is swapped in by the constructor and put back by the destructor.
 */
#include "arkwell/app/vault_app.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include "arkwell/audit/audit_warning.h"

namespace arkwell {

namespace {

// Modal, no title bar, no buttons; only its hide function closes it.
class LoadingDialog final : public QDialog {
  public:
    LoadingDialog(QWidget* parent, const QString& msg)
        : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
        setObjectName(QStringLiteral("loadingDialog"));
        setModal(true);
        auto* frame = new QFrame(this);
        frame->setFrameShape(QFrame::StyledPanel);
        auto* label = new QLabel(msg, frame);
        label->setObjectName(QStringLiteral("loadingMessage"));
        auto* bar = new QProgressBar(frame);
        // An empty range turns the bar into a busy indicator, as the length of the work is
        // unknown.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setMinimumWidth(280);
        auto* content = new QVBoxLayout(frame);
        content->setContentsMargins(24, 20, 24, 20);
        content->addWidget(label);
        content->addWidget(bar);
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(frame);
    }

    // Escape must not close it while the work runs.
    void reject() override {}
};

}  // namespace

VaultApp::VaultApp(QApplication& app, MainWindow& window, ark::DBManager& db,
                   std::unique_ptr<ui::FilePicker> filePicker)
    : App(app),
      Window(window),
      DB(db),
      filePicker_(std::move(filePicker)),
      imports_(std::make_unique<ImportProgress>()) {
    QObject::connect(&window, &MainWindow::closing, &window, [this] { stop_.request_stop(); });
    // The sink set before is kept, so that the destructor can put it back; this one refers to the
    // window and must not outlast it.
    previousAuditSink_ = DB.Audit().setErrorSink([&window](const std::string& message) {
        // Queued to the window: if it is gone first, the warning goes with it.
        ui::runOnUI(&window, [&window, text = QString::fromStdString(message)] {
            showAuditWarning(window, text);
        });
    });
}

VaultApp::~VaultApp() {
    DB.Audit().setErrorSink(std::move(previousAuditSink_));
}

// Queued calls hang on the application, not on a screen, so a callback must check for itself that
// its widgets still exist.
QObject* VaultApp::uiContext() const {
    return &App;
}

std::function<void()> VaultApp::ShowLoading(const QString& msg) {
    // The window owns the dialog and may delete it first. The guarded pointer then makes the
    // returned function do nothing, as it does when called again after the deletion.
    QPointer<QDialog> dialog = new LoadingDialog(&Window, msg);
    dialog->show();
    return [dialog] {
        if (!dialog) return;
        dialog->hide();
        dialog->deleteLater();
    };
}

void VaultApp::PickOutputFolder(QWidget* parent, ui::FilePicker::Done done) {
    Files().openFolder(parent, {.folder = outputFolder_.start()},
                       [this, done = std::move(done)](std::optional<QString> folder) {
                           // A cancelled choice leaves the remembered folder as it was.
                           if (folder) outputFolder_.rememberFolder(*folder);
                           done(std::move(folder));
                       });
}

void VaultApp::PickOutputFile(QWidget* parent, const QString& fileName, const QString& nameFilter,
                              ui::FilePicker::Done done) {
    const ui::PickerStart start{outputFolder_.start(), fileName, nameFilter};
    Files().saveFile(parent, start, [this, done = std::move(done)](std::optional<QString> path) {
        if (path) outputFolder_.rememberFileOf(*path);
        done(std::move(path));
    });
}

void VaultApp::BeginSession(ark::VaultKeys::Snapshot keys, ark::User user,
                            std::optional<std::string> credential) {
    // Reads through keys, so it must come before the move below, and keys must not be null.
    DB.Audit().setChainKey(keys->auditKey());
    Keys.set(std::move(keys));
    CurrentUser = std::move(user);
    LoginCredential = std::move(credential);
}

void VaultApp::Unmount() {
    if (!Mounted) return;
    // Taken before the reset, which destroys the mount that knows its folder.
    const std::string details = "at " + Mounted->folder().string();
    Mounted.reset();
    DB.LogAction("UNMOUNT", details, Actor());
}

void VaultApp::ClearMemory() {
    // Must come first: the UNMOUNT row needs the chain key and the user's name. After the resets
    // below, Actor() would give "anonymous".
    Unmount();
    // Skipped when no keys are set, so a second call does not drop the chain key again.
    if (Keys.isSet()) DB.Audit().dropChainKey();
    Keys.wipe();
    CurrentUser.reset();
    LoginCredential.reset();
    // The next user at this desk is not shown where this one put decrypted files.
    outputFolder_.forget();
    Window.clearDropHandler();
}

std::string VaultApp::Actor() const {
    return CurrentUser ? CurrentUser->Username : std::string("anonymous");
}

}  // namespace arkwell
