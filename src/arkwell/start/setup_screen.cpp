#include "arkwell/start/setup_screen.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "arkwell/start/login_screen.h"
#include "arkwell/start/megakey_file.h"
#include "arkwell/app/vault_app.h"
#include "ui_common/message_dialogs.h"
#include "ui_common/screen_layout.h"
#include "ui_common/typed_secret.h"

namespace arkwell {

namespace {

// The result of the setup. Owns the Megakey until it is closed; the bytes are wiped then.
class MegakeyDialog final : public QDialog {
  public:
    MegakeyDialog(VaultApp& v, ark::SecretBytes megakey)
        : QDialog(&v.Window), v_(v), megakey_(std::move(megakey)) {
        setObjectName(QStringLiteral("megakeyDialog"));
        setWindowTitle(QStringLiteral("Saved"));
        setAttribute(Qt::WA_DeleteOnClose);
        setMinimumWidth(320);

        QLabel* warning = ui::boldLabel(QStringLiteral("Save this key!"), 2);
        QPushButton* save =
            ui::namedButton(QStringLiteral("saveKeyButton"), QStringLiteral("Save Key"));
        QPushButton* done = ui::namedButton(QStringLiteral("doneButton"), QStringLiteral("Done"));
        auto* buttons = new QDialogButtonBox;
        QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
        ok->setObjectName(QStringLiteral("okButton"));
        // Enter must not dismiss the dialog before the key is saved.
        for (QPushButton* button : {save, done, ok}) button->setAutoDefault(false);

        auto* box = new QVBoxLayout(this);
        box->setSpacing(10);
        box->addWidget(warning);
        box->addWidget(save);
        box->addWidget(done);
        box->addSpacing(8);
        box->addWidget(buttons);

        connect(save, &QPushButton::clicked, this, &MegakeyDialog::askWhereToSave);
        connect(done, &QPushButton::clicked, this, [this] { ShowLogin(v_); });
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    }

  private:
    void askWhereToSave() {
        v_.Files().saveFile(this, [self = QPointer(this)](std::optional<QString> path) {
            if (self && path) self->saveTo(*path);
        });
    }

    void saveTo(const QString& path) {
        const auto saved = writeMegakeyFile(QFile::encodeName(path).toStdString(), megakey_);
        if (!saved) {
            ui::showError(this, QString::fromStdString(saved.error().message));
            return;
        }
        ShowLogin(v_);
    }

    VaultApp& v_;
    ark::SecretBytes megakey_;
};

void initialize(VaultApp& v, std::string username, ark::SecretBytes password) {
    auto hide = v.ShowLoading(QStringLiteral("Generating..."));
    runInBackground([&v, hide, username = std::move(username), password = std::move(password)] {
        auto megakey = v.DB.SetupFirstAdminWithMegakey(username, ui::asText(password));
        v.runOnUI([&v, hide, megakey = std::move(megakey)]() mutable {
            hide();
            if (!megakey) {
                ui::showError(&v.Window, QString::fromStdString(megakey.error().message));
                return;
            }
            (new MegakeyDialog(v, std::move(*megakey)))->open();
        });
    });
}

}  // namespace

void ShowSetup(VaultApp& v) {
    auto* username = new QLineEdit(QStringLiteral("admin"));
    username->setObjectName(QStringLiteral("setupUsername"));
    auto* password = new QLineEdit;
    password->setObjectName(QStringLiteral("setupPassword"));
    password->setEchoMode(QLineEdit::Password);
    QPushButton* start =
        ui::namedButton(QStringLiteral("initializeButton"), QStringLiteral("Initialize"));
    QObject::connect(start, &QPushButton::clicked, start, [&v, username, password] {
        initialize(v, username->text().toStdString(), ui::utf8Secret(password->text()));
    });

    v.Window.setContent(ui::centredColumn({username, password, start}, 320));
}

}  // namespace arkwell
