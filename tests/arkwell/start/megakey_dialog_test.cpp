/*
 * Tests the dialog that hands over the megakey after a first setup, and above all that the key is
 * not lost or misplaced without a question. For every test, init sets up a real vault, shows the
 * setup screen and opens the dialog over it with the new key. Saving goes through a picker whose
 * answer is queued in advance. The screen beneath serves as the indicator of progress: it stays on
 * setup until the key is saved or its loss is confirmed, and then becomes the login.
 */
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "arkwell/start/megakey_dialog.h"
#include "arkwell/start/setup_screen.h"
#include "qtest_suite.h"
#include "test_support.h"

namespace {

// One way of closing the dialog: its "OK", Escape or the window's close.
using CloseMegakeyDialog = std::function<void(QDialog*)>;

// Shared by the tests of closing without a save and of closing after a failed one, which must ask
// in the same words.
const QString kCloseQuestion = QStringLiteral(
    "The Megakey has not been saved. Without it, a vault whose passwords are forgotten cannot be "
    "opened. Close without saving?");

}  // namespace

// Lets a std::function travel in a QVariant, which QTest's data columns and QFETCH need. The macro
// has to stand outside any namespace and before its first use in addColumn.
Q_DECLARE_METATYPE(CloseMegakeyDialog)

// The dialog over the setup screen, as a first run leaves it, for a vault set up for real.
class MegakeyDialogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestVault> vault;
    // Built on the vault's database, so cleanup releases it before the vault.
    std::unique_ptr<TestUi> ui;
    // Belongs to the test object and not to a single test, so saved files remain from one test or
    // row to the next. closingBeforeSavingAsksFirst expects it empty and must stay ahead of the
    // tests that save into it; QTest runs them in the order of declaration.
    QTemporaryDir keyFolder;  // outside the vault

    [[nodiscard]] QDialog* megakeyDialog() const {
        return ui->dialog(QStringLiteral("megakeyDialog"));
    }
    [[nodiscard]] QMessageBox* question() const {
        return ui->dialog<QMessageBox>(QStringLiteral("confirmDialog"));
    }
    // True while the dialog has neither saved its key nor been closed for good.
    [[nodiscard]] bool onSetupScreen() const {
        return ui->screenChild(QStringLiteral("initializeButton")) != nullptr;
    }
    [[nodiscard]] bool onLoginScreen() const {
        return ui->screenChild(QStringLiteral("loginUsername")) != nullptr;
    }
    // Null until a save has succeeded, which makes it the sign of a saved key.
    [[nodiscard]] QLabel* savedLabel() const {
        return ui->visible<QLabel>(QStringLiteral("megakeySavedLabel"));
    }
    // Answers the save dialog with path and presses "Save Key".
    [[nodiscard]] bool saveTo(const QString& path) {
        // Queued first, because the picker is asked during the click. The result tells only
        // whether the button could be pressed, so it is true for a failed write as well.
        ui->picker->answerNext(path);
        return ui->click(QStringLiteral("saveKeyButton"));
    }

  private slots:
    void init() {
        vault = std::make_unique<TestVault>();
        ui = std::make_unique<TestUi>(vault->db());
        auto megakey = vault->db().SetupFirstAdminWithMegakey("admin", "first pass");
        QVERIFY(megakey.has_value());
        arkwell::ShowSetup(ui->app);
        // The key is moved into the dialog and the test keeps no copy, so later checks look at the
        // size of the saved file and not at its content.
        arkwell::showMegakeyDialog(ui->app, std::move(*megakey));
        QVERIFY(megakeyDialog());
    }

    void cleanup() {
        ui.reset();
        vault.reset();
    }

    void enterAsksWhereToSaveStartingInTheHomeFolder() {
        auto* save = megakeyDialog()->findChild<QPushButton*>(QStringLiteral("saveKeyButton"));
        auto* ok = megakeyDialog()->findChild<QPushButton*>(QStringLiteral("okButton"));
        // Enter goes to the default button. With "Save Key" in that place, a hasty Enter leads to
        // the save dialog and not to closing without the key.
        QVERIFY(save->isDefault());
        QVERIFY(!ok->isDefault());

        // An empty optional stands for a save dialog that the user dismissed. The megakey dialog
        // must then stay open without a further question.
        ui->picker->answerNext(std::nullopt);
        QTest::keyClick(megakeyDialog(), Qt::Key_Return);
        QCOMPARE(ui->picker->requests(), QStringList{"save"});
        QCOMPARE(ui->picker->saveFolders(), QStringList{QDir::homePath()});
        QVERIFY(megakeyDialog());
        QVERIFY(!question());
        QVERIFY(onSetupScreen());
    }

    void closingBeforeSavingAsksFirst_data() {
        QTest::addColumn<CloseMegakeyDialog>("close");
        // Each row carries the action itself, so one test body covers the button, the key and the
        // window's close.
        QTest::newRow("OK") << CloseMegakeyDialog([](QDialog* dialog) {
            dialog->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
        });
        QTest::newRow("Escape") << CloseMegakeyDialog(
            [](QDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
        QTest::newRow("window close")
            << CloseMegakeyDialog([](QDialog* dialog) { dialog->close(); });
    }

    // No, the default, keeps the dialog and its key; Yes closes it and leads to the login.
    void closingBeforeSavingAsksFirst() {
        QFETCH(CloseMegakeyDialog, close);
        close(megakeyDialog());
        QMessageBox* box = question();
        QVERIFY(box);
        QCOMPARE(box->text(), kCloseQuestion);
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
        // Enter takes the default answer, so this is the No of a user who does not read the
        // question.
        QTest::keyClick(box, Qt::Key_Return);
        QTRY_VERIFY(!question());
        QVERIFY(megakeyDialog());
        QVERIFY(onSetupScreen());

        // Closing again must bring the question back: the earlier No was no lasting answer.
        close(megakeyDialog());
        QVERIFY(question());
        question()->button(QMessageBox::Yes)->click();
        QTRY_VERIFY(!megakeyDialog());
        QVERIFY(onLoginScreen());
        // Neither answer may have written a key file.
        QVERIFY(filesIn(keyFolder.path()).isEmpty());
    }

    // QTest finds the rows by the test's name with _data added, so sharing them with the test
    // above takes a function of its own.
    void closingAfterSavingDoesNotAsk_data() { closingBeforeSavingAsksFirst_data(); }

    void closingAfterSavingDoesNotAsk() {
        QFETCH(CloseMegakeyDialog, close);
        const QString keyPath = keyFolder.filePath(QStringLiteral("recovery_megakey.bin"));
        QVERIFY(saveTo(keyPath));
        QCOMPARE(QFileInfo(keyPath).size(), qint64(ark::kMegakeySize));
        QVERIFY(!question());
        QVERIFY(!ui->dialog<QMessageBox>(QStringLiteral("infoDialog")));
        QVERIFY(savedLabel());
        QCOMPARE(savedLabel()->text(), QStringLiteral("Megakey saved to ") + keyPath);
        // The save alone moves the screen beneath on to the login, while the dialog is still open.
        QVERIFY(onLoginScreen());

        close(megakeyDialog());
        QVERIFY(!question());
        QTRY_VERIFY(!megakeyDialog());
        QVERIFY(onLoginScreen());
    }

    // The line grows the dialog: a long path shows whole, wrapped at its folders.
    void longSavedPathShowsWhole() {
        const QString folder = keyFolder.filePath(QStringLiteral(
            "a-folder-with-a-rather-long-name/and-another-below-it/and-a-third-one-at-the-end"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(saveTo(folder + QStringLiteral("/recovery_megakey.bin")));
        QLabel* label = savedLabel();
        QVERIFY(label);
        // heightForWidth gives the height the wrapped text needs at the label's present width;
        // anything less would cut off its last lines.
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
        QVERIFY(megakeyDialog()->rect().contains(label->geometry()));
    }

    // A failed write leaves the key unsaved: closing still asks.
    void failedSaveStillAsksBeforeClosing() {
        // The folder "missing" does not exist and is not created by the save, so opening the file
        // fails with the system's message.
        QVERIFY(saveTo(keyFolder.filePath(QStringLiteral("missing/megakey.bin"))));
        QVERIFY(ui->errorText().contains(QStringLiteral("No such file or directory")));
        QVERIFY(ui->closeErrorDialog());
        QVERIFY(!savedLabel());
        QVERIFY(onSetupScreen());
        // The error message is closed by now, so the question that follows comes from "OK" alone.
        QVERIFY(ui->click(QStringLiteral("okButton")));
        QVERIFY(question());
        QCOMPARE(question()->text(), kCloseQuestion);
    }

    void placeInsideTheVaultFolderAsksFirst_data() {
        QTest::addColumn<QString>("place");  // where the file lands, within the vault's folder
        QTest::addColumn<bool>("throughLink");
        // The folder that holds the storage counts as inside too, not just the storage itself.
        QTest::newRow("beside the storage") << QStringLiteral("recovery_megakey.bin") << false;
        QTest::newRow("in the storage")
            << QStringLiteral("secure_storage/recovery_megakey.bin") << false;
        QTest::newRow("through a link to the vault")
            << QStringLiteral("recovery_megakey.bin") << true;
    }

    void placeInsideTheVaultFolderAsksFirst() {
        QFETCH(QString, place);
        QFETCH(bool, throughLink);
        // The vault's folder is taken as the parent of its storage folder.
        const QString vaultFolder = QFileInfo(vault->path(QStringLiteral("secure_storage"))).path();
        const QString link = keyFolder.filePath(QStringLiteral("vault-link"));
        // keyFolder outlives the row, and QFile::link fails if the name is taken, so the link of
        // the previous row has to go first.
        QFile::remove(link);
        QVERIFY(QFile::link(vaultFolder, link));
        // path is what the user picks and landed is where the file ends up. In the link row path
        // begins with keyFolder and not with the vault's folder, so a mere comparison of path
        // texts would miss that the two are the same place.
        const QString path = (throughLink ? link : vaultFolder) + QLatin1Char('/') + place;
        const QString landed = vault->path(place);

        QVERIFY(saveTo(path));
        QVERIFY(question());
        QCOMPARE(question()->text(),
                 path + QStringLiteral(" is inside the vault's folder. Whoever can read the vault "
                                       "could open it with this file, without any password. Save "
                                       "the Megakey there anyway?"));
        QCOMPARE(question()->defaultButton(), question()->button(QMessageBox::No));
        QTest::keyClick(question(), Qt::Key_Return);
        QTRY_VERIFY(!question());
        // Checked at the real place: after No, nothing may have been written, not even an empty
        // file.
        QVERIFY(!QFileInfo::exists(landed));
        QVERIFY(!savedLabel());
        QVERIFY(onSetupScreen());

        // The refusal is not remembered. Choosing the same place again asks again, and this time
        // Yes is given.
        QVERIFY(saveTo(path));
        QVERIFY(question());
        question()->button(QMessageBox::Yes)->click();
        // Found under the vault's own path, also when it was saved through the link.
        QCOMPARE(QFileInfo(landed).size(), qint64(ark::kMegakeySize));
        QVERIFY(savedLabel());
        QCOMPARE(savedLabel()->text(), QStringLiteral("Megakey saved to ") + path);
        QVERIFY(onLoginScreen());
    }
};

ARK_QTEST_MAIN(MegakeyDialogTest)
#include "megakey_dialog_test.moc"
