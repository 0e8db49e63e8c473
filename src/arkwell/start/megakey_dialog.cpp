/*
 * Holds a new vault's Megakey in a dialog until it is saved or the operator confirms going
 * without. The save button leads through a file chooser and checkPlace to saveTo, which writes the
 * key and sets mayClose_; done() reads that flag and asks first while it is false. The chooser and
 * the questions answer later through callbacks, so these hold a QPointer and test it before
 * touching the dialog.
 */
#include "arkwell/start/megakey_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "arkwell/app/vault_app.h"
#include "arkwell/start/login_screen.h"
#include "arkwell/start/megakey_file.h"
#include "ui_common/message_dialogs.h"
#include "ui_common/screen_layout.h"

namespace arkwell {

namespace {

// The bytes are wiped when the dialog goes.
class MegakeyDialog final : public QDialog {
  public:
    MegakeyDialog(VaultApp& v, ark::SecretBytes megakey)
        : QDialog(&v.Window), v_(v), megakey_(std::move(megakey)) {
        setObjectName(QStringLiteral("megakeyDialog"));
        setWindowTitle(QStringLiteral("Saved"));
        // showMegakeyDialog keeps no pointer to the dialog, so closing has to free it.
        setAttribute(Qt::WA_DeleteOnClose);
        setMinimumWidth(320);

        QLabel* warning = ui::boldLabel(QStringLiteral("Save this key!"), 2);
        QPushButton* save =
            ui::namedButton(QStringLiteral("saveKeyButton"), QStringLiteral("Save Key"));
        save->setDefault(true);
        QPushButton* done = ui::namedButton(QStringLiteral("doneButton"), QStringLiteral("Done"));
        savedTo_ = new QLabel;
        savedTo_->setObjectName(QStringLiteral("megakeySavedLabel"));
        savedTo_->setWordWrap(true);
        savedTo_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Stays hidden until saveTo has a path to show, and takes no room in the layout until
        // then.
        savedTo_->hide();
        auto* buttons = new QDialogButtonBox;
        QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
        ok->setObjectName(QStringLiteral("okButton"));

        auto* box = new QVBoxLayout(this);
        box->setSpacing(10);
        box->addWidget(warning);
        box->addWidget(save);
        box->addWidget(done);
        box->addWidget(savedTo_);
        box->addSpacing(8);
        box->addWidget(buttons);

        connect(save, &QPushButton::clicked, this, &MegakeyDialog::askWhereToSave);
        connect(done, &QPushButton::clicked, this, [this] { ShowLogin(v_); });
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    }

    // "OK", Escape and the window's close all end here.
    void done(int result) override {
        // Returning without the base call keeps the dialog open; the result travels with the
        // question and is used once the operator agrees.
        if (!mayClose_) {
            askBeforeClosing(result);
            return;
        }
        // Taken before the base call, which sets off the deletion of this dialog, so that nothing
        // afterwards reads a member.
        VaultApp& v = v_;
        QDialog::done(result);
        // The vault now has its administrator: the setup screen would only refuse a second one.
        ShowLogin(v);
    }

  private:
    // The flag must be set before done() is called again, or the question would come back. Escape,
    // for example, arrives as result 0, the confirmation sets mayClose_, and the second done(0)
    // closes the dialog.
    void askBeforeClosing(int result) {
        ui::askConfirmation(this, QStringLiteral("Megakey Not Saved"),
                            QStringLiteral("The Megakey has not been saved. Without it, a vault "
                                           "whose passwords are forgotten cannot be opened. Close "
                                           "without saving?"),
                            [self = QPointer(this), result] {
                                if (!self) return;
                                self->mayClose_ = true;
                                self->done(result);
                            });
    }

    // A chooser that returns no path changes nothing: the key stays in the dialog and mayClose_
    // keeps its value.
    void askWhereToSave() {
        v_.Files().saveFile(this, {.folder = QDir::homePath()},
                            [self = QPointer(this)](std::optional<QString> path) {
                                if (self && path) self->checkPlace(*path);
                            });
    }

    // Whoever can read the vault's folder must not find the key to it there as well.
    void checkPlace(const QString& path) {
        // The parent of the storage folder is the limit, so with storage in /data/vault/store a
        // file anywhere below /data/vault brings up the question.
        const std::filesystem::path vaultFolder = v_.DB.StorageDir().parent_path();
        if (!liesWithin(QFile::encodeName(path).toStdString(), vaultFolder)) {
            saveTo(path);
            return;
        }
        ui::askConfirmation(this, QStringLiteral("Save Megakey"),
                            QStringLiteral("%1 is inside the vault's folder. Whoever can read the "
                                           "vault could open it with this file, without any "
                                           "password. Save the Megakey there anyway?")
                                .arg(path),
                            [self = QPointer(this), path] {
                                if (self) self->saveTo(path);
                            });
    }

    // A failed write leaves mayClose_ as it was and the dialog open, so another place can be
    // tried. Saving again after a success is possible too; the label then shows the latest path.
    void saveTo(const QString& path) {
        const auto saved = writeMegakeyFile(QFile::encodeName(path).toStdString(), megakey_);
        if (!saved) {
            ui::showError(this, QString::fromStdString(saved.error().message));
            return;
        }
        mayClose_ = true;
        savedTo_->setText(QStringLiteral("Megakey saved to %1").arg(path));
        savedTo_->show();
        fitHeight();
        // Changes the main window behind the dialog, which stays open so that the path can be
        // read.
        ShowLogin(v_);
    }

    // The wrapped line needs a height the layout learns only now; the width stays unless a part of
    // the path cannot be broken.
    void fitHeight() {
        // Applies the pending layout at once, so the sizes below include the label just shown. A
        // dialog 320 wide stays so if the layout needs 300, and grows to 410 if it needs 410.
        layout()->activate();
        const int fitted = std::max(width(), minimumSizeHint().width());
        resize(fitted, heightForWidth(fitted));
    }

    VaultApp& v_;
    ark::SecretBytes megakey_;
    QLabel* savedTo_;
    bool mayClose_ = false;  // once a file was written, or the operator chose to go without one
};

}  // namespace

// open() returns at once; from here on the dialog is what holds the key.
void showMegakeyDialog(VaultApp& v, ark::SecretBytes megakey) {
    (new MegakeyDialog(v, std::move(megakey)))->open();
}

}  // namespace arkwell
