/*
 * Builds a vault whose three files are all sealed under an older key generation and runs the
 * dashboard's action that re-seals them under the newest. init() does the long preparation and
 * checks that three files are indeed behind; the tests then start the action, read the result
 * dialog and compare the count of older files, the catalogue and the audit rows. They cover a full
 * run, a cancelled run followed by a complete one, and which accounts get the action.
 */
#include <QAction>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include "core/crypto/crypto.h"
#include "core/keys/file_conversion.h"
#include "core/keys/file_reseal.h"
#include "core/keys/key_database.h"
#include "core/keys/level_keys_setup.h"
#include "core/keys/level_keys_status.h"
#include "core/keys/session_opening.h"
#include "qtest_suite.h"
#include "task_gate.h"
#include "test_support.h"

// A vault converted to keyed levels whose files are all on generation 1: the delete of an
// account made generation 2. The session's keys are the Megakey's.
class OlderFilesResealTest : public QObject {
    Q_OBJECT

    VaultSession s;

    // Waits for the result dialog while events keep running, and returns a null string if none
    // appears in time, so a comparison with the expected text fails instead of hanging.
    [[nodiscard]] QString infoText() const {
        const auto info = [&] { return s.ui->dialog<QMessageBox>(QStringLiteral("infoDialog")); };
        return QTest::qWaitFor(info, kTaskTimeoutMs) ? info()->text() : QString();
    }
    // Reads the count from the database file in the storage folder and not from the dashboard. A
    // failed read gives -1, which matches no expected count.
    [[nodiscard]] std::int64_t olderFiles() const {
        auto status = ark::ReadLevelKeysStatus(s.vault->db().StorageDir() / ark::kDatabaseFileName);
        return status ? status->olderGenerations : -1;
    }
    // The pattern fixes the start alone, so it picks up RESEAL and RESEAL_FAIL rows alike.
    [[nodiscard]] QStringList resealRows() const {
        return s.vault->auditRows().filter(QRegularExpression("^RESEAL"));
    }

  private slots:
    void init() {
        s.open();
        ark::DBManager& db = s.vault->db();
        auto megakey = db.SetupFirstAdminWithMegakey("chief", "chief-pass");
        QVERIFY(megakey);
        auto formatOne = db.RecoverWithMegakey(*megakey);
        QVERIFY(formatOne);
        // This account exists to be deleted further down, which is what starts generation 2.
        QVERIFY(db.AddUser("leaver", "leaver-pass", "user", 5, **formatOne));
        QVERIFY(db.AddUser("officer", "officer-pass", "admin", 7, **formatOne));
        QVERIFY(db.AddUser("clerk", "clerk-pass", "user", 10, **formatOne));
        // Stored before the conversion, one file each at levels 1, 5 and 10, so that
        // ConvertFiles() has files to bring onto generation 1.
        s.vault->storeFile(**formatOne, "notes.txt", "level one", 1);
        s.vault->storeFile(**formatOne, "plans.bin", randomBytes(70000), 5);
        s.vault->storeFile(**formatOne, "secret.txt", "level ten", 10);

        auto keys = ark::KeyDatabase::open(db.StorageDir());
        QVERIFY(keys);
        const ark::SecretBytes digest = ark::HashMegakey(*megakey);
        QVERIFY(ark::SetUpLevelKeys(**keys, digest));
        auto converter =
            ark::OpenMegakeySession((*keys)->connection(), digest, *(*formatOne)->masterKey());
        QVERIFY(converter);
        auto converted = ark::ConvertFiles(**keys, **converter, {});
        QVERIFY(converted && converted->finished);
        // A new session is opened after the conversion, because the first one dates from before
        // the keyed levels.
        auto megakeySession = db.RecoverWithMegakey(*megakey);
        QVERIFY(megakeySession);
        QVERIFY(db.DeleteUser("leaver", **megakeySession));
        // Fetched after the delete, which changed the keys.
        s.keys = db.CurrentKeys(*megakeySession);
        // Guards the starting point: if the files were not behind, the tests below would prove
        // nothing.
        QCOMPARE(olderFiles(), 3);
        // Drops the rows written during this setup, so the tests see their own.
        s.vault->clearAudit();
    }
    void cleanup() { s.close(); }

    void resealsEveryOlderFileAndSaysHowMany() {
        const QStringList before = s.catalogue();
        s.logIn("chief", "admin", 10);
        s.action(QStringLiteral("resealAction"))->trigger();
        QVERIFY(s.ui->visible<QProgressDialog>(QStringLiteral("resealProgress")));
        const QString told = infoText();
        QCOMPARE(told, QStringLiteral("3 of 3 files re-sealed under the newest key generation."));
        QVERIFY(!s.ui->visible<QProgressDialog>(QStringLiteral("resealProgress")));
        QCOMPARE(olderFiles(), 0);
        // Re-sealing changes the keys, not the entries: names, levels and sizes stay as they were.
        QCOMPARE(s.catalogue(), before);
        // Pending audit entries have to be written out before the rows are read.
        QVERIFY(s.vault->db().Audit().flush());
        QCOMPARE(resealRows(), (QStringList{"RESEAL|started, 3 files on older generations|chief",
                                            "RESEAL|finished, 3 files|chief"}));
        // The old dialog must go first, or infoText() would find it again and return the text of
        // the first run.
        QVERIFY(s.ui->closeInfoDialog());

        s.action(QStringLiteral("resealAction"))->trigger();
        QCOMPARE(infoText(), QStringLiteral("No file is on an older key generation."));
    }

    // Role and level are both required; the second and third rows each miss one of them.
    void onlyALevelTenAdministratorGetsTheAction_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("role");
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("shown");
        QTest::newRow("administrator at 10") << "chief"
                                             << "admin" << 10 << true;
        QTest::newRow("administrator at 7") << "officer"
                                            << "admin" << 7 << false;
        QTest::newRow("user at 10") << "clerk"
                                    << "user" << 10 << false;
    }

    void onlyALevelTenAdministratorGetsTheAction() {
        QFETCH(QString, name);
        QFETCH(QString, role);
        QFETCH(int, level);
        QFETCH(bool, shown);
        s.logIn(name.toStdString(), role.toStdString(), level);
        QAction* reseal = s.action(QStringLiteral("resealAction"));
        QCOMPARE(reseal != nullptr, shown);
        // Without the action there is no button or shortcut to look at.
        if (!shown) return;
        auto* button = s.ui->screenChild<QToolButton>(QStringLiteral("resealActionButton"));
        QVERIFY(button);
        QCOMPARE(button->accessibleName(), QStringLiteral("Re-seal Older Files"));
        QVERIFY2(reseal->toolTip().startsWith(QStringLiteral("Re-seal Older Files (")),
                 qPrintable(reseal->toolTip()));
        QCOMPARE(reseal->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    }

    // Held on a batch worker, the run is cancelled before its first file: nothing changes, the
    // result says so, and a second run does it all.
    void cancelStopsTheRunAndARerunFinishes() {
        s.logIn("chief", "admin", 10);
        {
            TaskGate gate;
            // With every batch worker held, the run can be started but cannot reach its first
            // file. That makes the "0 of 3" below certain and not a matter of timing.
            QVERIFY(holdEveryBatchWorker(gate, kTaskTimeoutMs));
            s.action(QStringLiteral("resealAction"))->trigger();
            QVERIFY(s.ui->visible<QProgressDialog>(QStringLiteral("resealProgress")));
            // The cancel must come before gate.open(); the other way round, a freed worker could
            // re-seal a file first.
            QVERIFY(s.ui->click(QStringLiteral("cancelResealButton")));
            gate.open();
        }
        const QString stopped = infoText();
        QVERIFY2(stopped.startsWith(QStringLiteral("0 of 3 files re-sealed")), qPrintable(stopped));
        QVERIFY2(stopped.contains(QStringLiteral("Stopped before the end")), qPrintable(stopped));
        QCOMPARE(olderFiles(), 3);
        QVERIFY(s.vault->db().Audit().flush());
        // A stopped run is recorded as RESEAL_FAIL with its progress, not as finished.
        QVERIFY(resealRows().contains("RESEAL_FAIL|stopped, 0 of 3|chief"));
        QVERIFY(s.ui->closeInfoDialog());

        // All three files are still on the older generation, so the second run handles 3 of 3.
        s.action(QStringLiteral("resealAction"))->trigger();
        QCOMPARE(infoText(),
                 QStringLiteral("3 of 3 files re-sealed under the newest key generation."));
        QCOMPARE(olderFiles(), 0);
    }
};

ARK_QTEST_MAIN(OlderFilesResealTest)
#include "older_files_reseal_test.moc"
