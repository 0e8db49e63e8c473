/*
 * Drives the conversion of a vault's files from format 1 to format 2 through the dashboard's own
 * widgets, then checks it from several sides: the text on screen, the audit rows, and a separate
 * reader that opens the stored rows. init() builds the vault, writes its Megakey to a file and
 * remembers each file's plain contents by level. A case then logs in, confirms the dialog with a
 * scripted answer for the file picker, and polls for the outcome, since it appears some time after
 * the click. The catalogue lock holds a run back long enough for a case to cancel it.
 */
#include <sqlite3.h>

#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <map>

#include "level_reader.h"
#include "qtest_suite.h"
#include "test_support.h"

namespace {

// The line's text while no conversion has ever been started. A run cancelled before its first file
// already replaces it with the counts.
const QString kNotConverted = QStringLiteral("Levels are kept by this program only.");

// The line's text once a conversion has been started. levelKeysCounts(4, 0, 3) reads "4 files in
// the original format", "0 files on older generations", "3 accounts waiting for first login". Each
// arg() fills the lowest marker left, so the order of the calls matters.
QString levelKeysCounts(int original, int older, int waiting) {
    return QStringLiteral(
               "Level keys: %1 files in the original format • %2 files on older generations • %3 "
               "accounts waiting for first login")
        .arg(original)
        .arg(older)
        .arg(waiting);
}

// A write lock on the catalogue from a connection of the test's own: a conversion started
// meanwhile waits for it before its first file.
class CatalogueWriteLock {
  public:
    // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first
    // write. Without the lock the cancelling case would depend on timing, so a failure here ends
    // the program through qFatal.
    explicit CatalogueWriteLock(const std::filesystem::path& database) {
        if (sqlite3_open_v2(database.c_str(), &conn_, SQLITE_OPEN_READWRITE, nullptr) !=
                SQLITE_OK ||
            sqlite3_exec(conn_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            qFatal("cannot lock %s", database.c_str());
        }
    }
    ~CatalogueWriteLock() { release(); }
    // May be called early and again by the destructor: conn_ is null after the first call, which
    // makes the second do nothing. Nothing was written, so the COMMIT just ends the transaction
    // and lets the lock go.
    void release() {
        if (conn_ == nullptr) return;
        sqlite3_exec(conn_, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(conn_);
        conn_ = nullptr;
    }

  private:
    // Owned by this object; null once released.
    sqlite3* conn_ = nullptr;
};

}  // namespace

// A real vault per case with its Megakey file, three accounts ("chief", the administrator at
// level 10 who converts; "warden", an administrator at 7; "reader", a viewer at 5) and a file at
// each of the levels 1, 5, 7 and 10.
class ProtectLevelsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestVault> vault;
    // Built on vault->db(), so it must go before the vault does. Being declared after it gives
    // that order on destruction too.
    std::unique_ptr<TestUi> ui;
    // The file the picker is answered with for a run that should succeed; megakey() reads the same
    // file back for the reader.
    QString megakeyPath;
    // What init() stored at each level, for the comparison in opened(). The level is the key, so a
    // second file at the same level would need another way to be told apart.
    std::map<std::int64_t, QByteArray> contentsByLevel;

    // Authenticates against the database directly, without the login form, then starts the session
    // in the window. QVERIFY leaves a function with a bare return, so helpers that use it have to
    // be void.
    void logIn(const std::string& name, const std::string& password) {
        auto unlocked = vault->db().Authenticate(name, password);
        QVERIFY(unlocked.has_value());
        ui->app.LoginCredential = unlocked->credential;
        ui->logIn(unlocked->keys, unlocked->user);
    }

    // A null string while the label is not visible, so lineShows() simply goes on polling until
    // the line is there.
    [[nodiscard]] QString lineText() const {
        auto* text = ui->visible<QLabel>(QStringLiteral("levelKeysText"));
        return text ? text->text() : QString();
    }
    // Compares the whole text, not a part of it, so the counts have to match exactly.
    [[nodiscard]] bool lineShows(const QString& text) const {
        return QTest::qWaitFor([&] { return lineText() == text; }, kTaskTimeoutMs);
    }
    [[nodiscard]] bool protectButtonShown() const {
        return ui->visible<QPushButton>(QStringLiteral("protectLevelsButton")) != nullptr;
    }

    // Confirms the dialog that protectLevelsButton opens, answering the picker with megakey.
    void startConversion(const QString& megakey) {
        // The button comes with the line, which may still be on its way after the login.
        QVERIFY2(QTest::qWaitFor([&] { return protectButtonShown(); }, kTaskTimeoutMs),
                 "the line offers no conversion");
        QVERIFY(ui->click(QStringLiteral("protectLevelsButton")));
        QVERIFY(ui->dialog(QStringLiteral("protectLevelsDialog")));
        // The answer has to be queued before the click on confirmButton, which is what brings the
        // picker up.
        ui->picker->answerNext(megakey);
        QVERIFY(
            ui->clickIn(QStringLiteral("protectLevelsDialog"), QStringLiteral("confirmButton")));
    }
    [[nodiscard]] QString resultShown() const {
        // Looked up once more after the wait to read the text. When no dialog opens in time the
        // result is a null string, and the callers' prefix checks fail on it.
        const auto info = [&] { return ui->dialog<QMessageBox>(QStringLiteral("infoDialog")); };
        return QTest::qWaitFor(info, kTaskTimeoutMs) ? info()->text() : QString();
    }
    [[nodiscard]] QString errorShown() const {
        const bool shown =
            QTest::qWaitFor([&] { return !ui->errorText().isNull(); }, kTaskTimeoutMs);
        return shown ? ui->errorText() : QString();
    }

    // The filter matches a substring, so LEVEL_KEYS_CONVERT_FAIL rows come through as well, in
    // their place among the others.
    [[nodiscard]] QStringList conversionAudit() const {
        return vault->auditRows().filter(QStringLiteral("LEVEL_KEYS_CONVERT"));
    }

    // What the independent reader opens of the vault as it is now: "level|format|contents
    // match" for each row that opens.
    [[nodiscard]] QStringList opened(const level_reader::Holder& holder) const {
        auto reading =
            level_reader::ReadVault(vault->db().StorageDir(), holder, level_reader::Rows::Attacker);
        // Both failures end the program. An empty list would look like a holder for whom no row
        // opens, which is a valid answer.
        if (!reading) qFatal("reader: %s", reading.error().c_str());
        if (!reading->unlockFailure.empty()) qFatal("reader: %s", reading->unlockFailure.c_str());
        QStringList rows;
        for (const level_reader::RowReading& row : reading->rows) {
            // A row the holder cannot open is left out, so a level missing from the result means
            // it stayed closed to that holder.
            if (!row.Opened()) continue;
            const QByteArray& expected = contentsByLevel.at(row.level);
            // The sizes are compared first because std::equal reads as many bytes from expected as
            // row.contents has.
            const bool same =
                row.contents.size() == std::size_t(expected.size()) &&
                std::equal(row.contents.begin(), row.contents.end(),
                           reinterpret_cast<const std::uint8_t*>(expected.constData()));
            // "5|2|1" stands for the file at level 5, in format 2, with contents equal to those
            // stored; a mismatch would end in 0.
            rows << QStringLiteral("%1|%2|%3").arg(row.level).arg(row.format).arg(same);
        }
        return rows;
    }
    [[nodiscard]] level_reader::Megakey megakey() const {
        const QByteArray bytes = readFile(megakeyPath);
        return {level_reader::Bytes(bytes.begin(), bytes.end())};
    }

  private slots:
    void init() {
        vault = std::make_unique<TestVault>();
        // The setup hands back the Megakey. It is written to disk for the picker and also used at
        // once to recover the keys, which AddUser() and storeFile() need below.
        auto megakey = vault->db().SetupFirstAdminWithMegakey("chief", "chief pass");
        QVERIFY(megakey.has_value());
        megakeyPath = vault->path(QStringLiteral("recovery_megakey.bin"));
        writeFile(megakeyPath, QByteArray(reinterpret_cast<const char*>(megakey->data()),
                                          qsizetype(megakey->size())));
        auto keys = vault->db().RecoverWithMegakey(*megakey);
        QVERIFY(keys.has_value());
        QVERIFY(vault->db().AddUser("warden", "warden pass", "admin", 7, **keys).has_value());
        QVERIFY(vault->db().AddUser("reader", "reader pass", "viewer", 5, **keys).has_value());
        for (const std::int64_t level : {1, 5, 7, 10}) {
            // Random contents of 3001, 3005, 3007 and 3010 bytes: no two files have the same
            // length, so one opened in place of another cannot pass for it.
            contentsByLevel[level] = randomBytes(3000 + std::size_t(level));
            vault->storeFile(**keys, "file at " + std::to_string(level), contentsByLevel[level],
                             level);
        }
        // Comes last, so the window starts on a vault that already has its accounts and files.
        ui = std::make_unique<TestUi>(vault->db());
    }

    void cleanup() {
        // The window goes first, as it works on the vault's database.
        ui.reset();
        vault.reset();
    }

    void beforeConversionTheLineOffersTheAction() {
        logIn("chief", "chief pass");
        QVERIFY(lineShows(kNotConverted));
        QVERIFY(protectButtonShown());
        auto* button = ui->visible<QPushButton>(QStringLiteral("protectLevelsButton"));
        QCOMPARE(button->accessibleName(), QStringLiteral("Protect Levels with Keys..."));
        QVERIFY(!button->toolTip().isEmpty());
        auto* action = ui->window.findChild<QAction*>(QStringLiteral("protectLevelsAction"));
        QVERIFY(action);
        QVERIFY(action->toolTip().startsWith(QStringLiteral("Protect Levels with Keys...")));
        auto* toolButton = ui->visible(QStringLiteral("protectLevelsActionButton"));
        QVERIFY(toolButton);
        QCOMPARE(toolButton->accessibleName(), QStringLiteral("Protect Levels with Keys..."));
        // Cancelled: nothing asked, nothing done.
        action->trigger();
        QVERIFY(
            ui->clickIn(QStringLiteral("protectLevelsDialog"), QStringLiteral("dismissButton")));
        QVERIFY(ui->picker->requests().isEmpty());
        QVERIFY(conversionAudit().isEmpty());
    }

    void onlyLevelTenAdministratorsSeeIt_data() {
        // Each row runs as a case of its own, with a fresh init() and cleanup().
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::newRow("administrator at level 7") << "warden"
                                                  << "warden pass";
        QTest::newRow("viewer at level 5") << "reader"
                                           << "reader pass";
    }
    void onlyLevelTenAdministratorsSeeIt() {
        QFETCH(QString, name);
        QFETCH(QString, password);
        logIn(name.toStdString(), password.toStdString());
        // Checked first, because the two absences below would also hold if no dashboard had come
        // up.
        QVERIFY(ui->visible(QStringLiteral("dashboard")));
        // findChild() finds hidden children too, so the action and the line must not exist at all,
        // rather than just be out of sight.
        QVERIFY(!ui->window.findChild<QAction*>(QStringLiteral("protectLevelsAction")));
        QVERIFY(!ui->window.findChild<QWidget*>(QStringLiteral("levelKeysLine")));
    }

    void theDialogConvertsEveryFile() {
        logIn("chief", "chief pass");
        QVERIFY(lineShows(kNotConverted));
        startConversion(megakeyPath);
        const QString result = resultShown();
        QVERIFY2(result.startsWith(
                     QStringLiteral("Levels are now protected with keys: 4 files converted.")),
                 qPrintable(result));
        QVERIFY(result.contains(QStringLiteral("Your account gets its keys at your next login.")));
        QVERIFY(ui->closeInfoDialog());
        // No file is left in format 1, but all three accounts wait for their keys, chief included:
        // running the conversion does not count as a login.
        QVERIFY(lineShows(levelKeysCounts(0, 0, 3)));
        QVERIFY(!protectButtonShown());
        // The rows read "action|detail|account". Exact equality also rules out a failure row
        // between the start and the finish.
        QCOMPARE(conversionAudit(),
                 QStringList({QStringLiteral("LEVEL_KEYS_CONVERT|started, 4 files|chief"),
                              QStringLiteral("LEVEL_KEYS_CONVERT|finished, 4 files|chief")}));

        // Every row is keyed and opens for the levels that hold it, byte for byte.
        QCOMPARE(opened(megakey()), QStringList({"1|2|1", "5|2|1", "7|2|1", "10|2|1"}));
        // The reader's first login gives it its key pair; then its password reaches 5 only.
        QVERIFY(vault->db().Authenticate("reader", "reader pass").has_value());
        QCOMPARE(opened(level_reader::Password{"reader", "reader pass"}),
                 QStringList({"1|2|1", "5|2|1"}));
    }

    void aMegakeyOfAnotherVaultIsRefused() {
        logIn("chief", "chief pass");
        const QString other = vault->path(QStringLiteral("other_megakey.bin"));
        // As long as the real Megakey, so its size gives no reason to refuse it and the vault
        // itself has to. That refusal is audited, unlike the one in
        // aFileOfTheWrongSizeIsNoMegakey().
        writeFile(other, randomBytes(readFile(megakeyPath).size()));
        startConversion(other);
        QCOMPARE(errorShown(), QStringLiteral("The conversion could not start: this Megakey does "
                                              "not open this vault"));
        QVERIFY(ui->closeErrorDialog());
        QVERIFY(lineShows(kNotConverted));
        QCOMPARE(conversionAudit(),
                 QStringList(QStringLiteral("LEVEL_KEYS_CONVERT_FAIL|could not start: this "
                                            "Megakey does not open this vault|chief")));
        // All four files are still in format 1 and open with the right Megakey, so the refused run
        // changed none of them.
        QCOMPARE(opened(megakey()), QStringList({"1|1|1", "5|1|1", "7|1|1", "10|1|1"}));
    }

    void aFileOfTheWrongSizeIsNoMegakey() {
        logIn("chief", "chief pass");
        const QString small = vault->path(QStringLiteral("small.bin"));
        writeFile(small, randomBytes(64));
        startConversion(small);
        QVERIFY(!errorShown().isEmpty());
        QVERIFY(ui->closeErrorDialog());
        // A file that cannot be a Megakey is turned away before there is an attempt to audit.
        QVERIFY(conversionAudit().isEmpty());
    }

    void aCancelledRunIsFinishedByTheNext() {
        logIn("chief", "chief pass");
        QVERIFY(lineShows(kNotConverted));
        {
            // The run cannot pass its setup until the lock goes: Cancel comes before any file.
            CatalogueWriteLock lock(vault->db().StorageDir() / ark::kDatabaseFileName);
            startConversion(megakeyPath);
            QVERIFY(ui->visible<QProgressDialog>(QStringLiteral("protectLevelsProgress")));
            // Clicked while the lock is still held. The end of this block releases it, and the run
            // then goes on with the cancel already requested.
            QVERIFY(ui->click(QStringLiteral("cancelProtectLevelsButton")));
        }
        const QString stopped = resultShown();
        QVERIFY2(stopped.startsWith(QStringLiteral("0 of 4 files converted.")),
                 qPrintable(stopped));
        QVERIFY(stopped.contains(
            QStringLiteral("Run Protect Levels with Keys... again to finish the job.")));
        QVERIFY(ui->closeInfoDialog());
        // The line has moved on from kNotConverted although no file was converted: four files
        // still in the original format, three accounts waiting. The button stays, as there is work
        // left.
        QVERIFY(lineShows(levelKeysCounts(4, 0, 3)));
        QVERIFY(protectButtonShown());
        // Meanwhile every file opens, as before.
        QCOMPARE(opened(megakey()), QStringList({"1|1|1", "5|1|1", "7|1|1", "10|1|1"}));

        startConversion(megakeyPath);
        QVERIFY(resultShown().startsWith(
            QStringLiteral("Levels are now protected with keys: 4 files converted.")));
        QVERIFY(ui->closeInfoDialog());
        QVERIFY(lineShows(levelKeysCounts(0, 0, 3)));
        // The second run starts with 4 files again because the first converted none. A cancelled
        // run is noted as LEVEL_KEYS_CONVERT_FAIL with its progress, not as finished.
        QCOMPARE(conversionAudit(),
                 QStringList({QStringLiteral("LEVEL_KEYS_CONVERT|started, 4 files|chief"),
                              QStringLiteral(
                                  "LEVEL_KEYS_CONVERT_FAIL|stopped, 0 of 4 files converted|chief"),
                              QStringLiteral("LEVEL_KEYS_CONVERT|started, 4 files|chief"),
                              QStringLiteral("LEVEL_KEYS_CONVERT|finished, 4 files|chief")}));
        QCOMPARE(opened(megakey()), QStringList({"1|2|1", "5|2|1", "7|2|1", "10|2|1"}));
    }
};

ARK_QTEST_MAIN(ProtectLevelsTest)
#include "protect_levels_test.moc"
