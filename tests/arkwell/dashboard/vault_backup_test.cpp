/*
 * Takes vault backups through the dashboard's action and checks what the user is told against the
 * generations on disk and the audit rows. A case stores files, logs in, queues the folder picker's
 * answer and triggers the action; the helpers then poll for the dialog or for the last-backup
 * line. Some cases set the scene outside the window: a backup taken directly, batch workers held
 * at a gate, or a destination that is blocked or locked.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QAction>
#include <QDateTime>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/backup/backup.h"
#include "core/backup/generations.h"
#include "core/backup/manifest.h"
#include "qtest_suite.h"
#include "task_gate.h"
#include "test_support.h"
#include "ui_common/ui_thread.h"

namespace fs = std::filesystem;

class VaultBackupTest : public QObject {
    Q_OBJECT

    VaultSession s;
    // Under the test's own folder and not created by init(), so a case can tell whether a run made
    // it.
    QString dest;

    // A null string while the label is not visible, which equals none of the texts waited for.
    [[nodiscard]] QString lastBackup() const {
        auto* line = s.ui->visible<QLabel>(QStringLiteral("lastBackupLabel"));
        return line ? line->text() : QString();
    }
    [[nodiscard]] bool lastBackupShown(const QString& text) const {
        return QTest::qWaitFor([&] { return lastBackup() == text; }, kTaskTimeoutMs);
    }
    // Null when no info dialog opens in time. The dialog is looked up again after the wait to read
    // its text.
    [[nodiscard]] QString infoText() const {
        const auto info = [&] { return s.ui->dialog<QMessageBox>(QStringLiteral("infoDialog")); };
        return QTest::qWaitFor(info, kTaskTimeoutMs) ? info()->text() : QString();
    }
    // The error dialog's text, or a null string when none opened in time.
    [[nodiscard]] QString errorShown() const {
        const bool shown =
            QTest::qWaitFor([&] { return !s.ui->errorText().isNull(); }, kTaskTimeoutMs);
        return shown ? s.ui->errorText() : QString();
    }
    // A listing that fails counts as no generations, so callers see a wrong number instead of an
    // error.
    [[nodiscard]] std::vector<fs::path> generations() const {
        auto complete = ark::CompleteGenerations(dest.toStdString());
        return complete ? *complete : std::vector<fs::path>{};
    }
    // In the local time zone of the machine, cut to the minute. 13:05 UTC on 18 December 2026
    // gives "2026-12-18 14:05" where the clock is one hour ahead of UTC.
    static QString localMinute(std::chrono::system_clock::time_point when) {
        return QDateTime::fromSecsSinceEpoch(std::chrono::system_clock::to_time_t(when))
            .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    }

  private slots:
    void init() {
        s.open();
        dest = s.vault->path(QStringLiteral("backups"));
    }
    void cleanup() { s.close(); }

    void backsUpIntoTheChosenFolderAndNamesTheGeneration() {
        s.vault->storeFile(*s.keys, "alpha.txt", "alpha", 1);
        s.vault->storeFile(*s.keys, "gamma.bin", randomBytes(70000), 7);
        s.logIn("chief", "admin", 10);
        QVERIFY(lastBackupShown(QStringLiteral("Last backup: never")));

        // Two runs into the same folder, since sharing files with an earlier generation can only
        // show from the second on.
        for (int run = 0; run < 2; ++run) {
            s.ui->picker->answerNext(dest);
            s.action(QStringLiteral("backupAction"))->trigger();
            QVERIFY(s.ui->visible<QProgressDialog>(QStringLiteral("backupProgress")));
            const QString told = infoText();
            // The progress dialog must be gone by the time the result is shown.
            QVERIFY(!s.ui->visible<QProgressDialog>(QStringLiteral("backupProgress")));
            const auto made = generations();
            QCOMPARE(made.size(), std::size_t(run + 1));
            // Relies on the list running from oldest to newest, so that back() is the generation
            // just made; the message must name it.
            const QString name = QString::fromStdString(made.back().filename().string());
            QVERIFY2(
                told.startsWith(QStringLiteral("The vault was backed up as generation %1\nin %2.")
                                    .arg(name, dest)),
                qPrintable(told));
            QVERIFY2(told.contains(QStringLiteral(" in 3 files")), qPrintable(told));
            // At run 0 there is no generation before, so the sentence must be missing; at run 1 it
            // must be there. The comparison with run == 1 checks both.
            QCOMPARE(told.contains(QStringLiteral("2 of them shared with the generation before")),
                     run == 1);
            auto problems = ark::CheckManifest(made.back());
            QVERIFY(problems && problems->empty());
            QVERIFY(s.ui->closeInfoDialog());
        }
        // The folder is asked for at every run, not remembered from the first.
        QCOMPARE(s.ui->picker->requests(), (QStringList{"folder", "folder"}));
        // The line follows the backup just made: its name is the UTC second it began.
        QVERIFY2(lastBackup().startsWith(QStringLiteral("Last backup: 20")),
                 qPrintable(lastBackup()));
        QVERIFY(lastBackup() != QStringLiteral("Last backup: never"));
        // Audit rows may still be queued; the flush gets them written before they are read.
        QVERIFY(s.vault->db().Audit().flush());
        const QStringList audited =
            s.vault->auditRows().filter(QRegularExpression("^VAULT_BACKUP\\|"));
        QCOMPARE(audited.size(), 2);
        // Accepts a row such as "VAULT_BACKUP|20260102T030405Z, 70.1 KiB|chief": the generation's
        // name, a size with its unit, and the account.
        QVERIFY2(QRegularExpression("^VAULT_BACKUP\\|20[0-9TZ-]+, [0-9.]+ [KMG]?i?B\\|chief$")
                     .match(audited[0])
                     .hasMatch(),
                 qPrintable(audited[0]));
    }

    // A backup the timer ran without a window shows on the line as well.
    void theLineShowsAHeadlessBackup() {
        s.vault->storeFile(*s.keys, "alpha.txt", "alpha", 1);
        // A fixed time handed to the backup as its now, so the text expected on the line can be
        // worked out exactly.
        const auto when = std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} +
                          std::chrono::hours(13) + std::chrono::minutes(5);
        // Taken before the login and without the window, so the line can know of it only from what
        // the backup left behind.
        auto made = ark::TakeBackup(s.vault->db().StorageDir(), dest.toStdString(),
                                    {.now = when, .progress = {}, .reached = {}, .stop = {}});
        QVERIFY2(made, made ? "" : made.error().message.c_str());
        s.logIn("chief", "admin", 10);
        QVERIFY2(lastBackupShown(QStringLiteral("Last backup: ") + localMinute(when)),
                 qPrintable(lastBackup()));
    }

    void onlyAnAdministratorBacksUp() {
        s.logIn("vera", "user", 5);
        QAction* backup = s.action(QStringLiteral("backupAction"));
        QVERIFY(backup);
        QVERIFY(!backup->isEnabled());
        QVERIFY(s.ui->screenChild<QLabel>(QStringLiteral("lastBackupLabel")) == nullptr);
        // Triggering a disabled QAction does nothing, so the picker must not have been asked.
        backup->trigger();
        QVERIFY(s.ui->picker->requests().isEmpty());
    }

    void noFolderChosenNoBackup() {
        s.logIn("chief", "admin", 10);
        // An empty answer stands for a cancelled picker.
        s.ui->picker->answerNext(std::nullopt);
        s.action(QStringLiteral("backupAction"))->trigger();
        QCOMPARE(s.ui->picker->requests(), QStringList{"folder"});
        QVERIFY(!s.ui->visible<QProgressDialog>(QStringLiteral("backupProgress")));
        // Not even the destination folder may be created.
        QVERIFY(!fs::exists(dest.toStdString()));
    }

    // The backup runs on a batch worker: held there, the window goes on answering, and Cancel
    // ends the run with no generation and nothing noted.
    void cancelLeavesNoGeneration() {
        for (int i = 0; i < 3; ++i) {
            s.vault->storeFile(*s.keys, "f" + std::to_string(i), randomBytes(1000), 1);
        }
        s.logIn("chief", "admin", 10);
        QVERIFY(lastBackupShown(QStringLiteral("Last backup: never")));
        TaskGate gate;
        // All workers have to be held. A single free one could take the backup and finish it
        // before Cancel is clicked.
        QVERIFY(holdEveryBatchWorker(gate, kTaskTimeoutMs));
        s.ui->picker->answerNext(dest);
        s.action(QStringLiteral("backupAction"))->trigger();
        QVERIFY(s.ui->visible<QProgressDialog>(QStringLiteral("backupProgress")));
        QVERIFY(s.ui->click(QStringLiteral("cancelBackupButton")));
        // Opened after the click, so the run gets its worker with the cancel already requested.
        gate.open();

        QTRY_VERIFY_WITH_TIMEOUT(!s.ui->visible<QProgressDialog>(QStringLiteral("backupProgress")),
                                 kTaskTimeoutMs);
        // The checks below are about things that must not appear. They mean something only once
        // the background work has ended and the events it posted have been handled.
        QVERIFY(ui::waitForBackgroundWork(QDeadlineTimer(kTaskTimeoutMs)));
        QCoreApplication::processEvents();
        QVERIFY(!s.ui->dialog(QStringLiteral("infoDialog")));
        QVERIFY(s.ui->errorText().isNull());
        QVERIFY(generations().empty());
        // generations() lists complete ones only; this also catches a half-made folder left
        // behind.
        QVERIFY(QDir(dest).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
        QCOMPARE(lastBackup(), QStringLiteral("Last backup: never"));
    }

    void aFailureSaysWhy_data() {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<QString>("reason");
        // The expected text is a prefix, as the rest of the message depends on the path and the
        // system.
        QTest::newRow("a file where the folder would be") << "file"
                                                          << "The backup failed: make ";
        QTest::newRow("another backup in the folder")
            << "locked"
            << "The backup failed: another backup is running in ";
    }

    void aFailureSaysWhy() {
        QFETCH(QString, obstacle);
        QFETCH(QString, reason);
        s.vault->storeFile(*s.keys, "alpha.txt", "alpha", 1);
        // Stays -1 in the "file" case, where there is no descriptor to close.
        int held = -1;
        if (obstacle == "file") {
            std::ofstream(dest.toStdString()) << "in the way";
        } else {
            QVERIFY(QDir().mkpath(dest));
            // flock() ties the lock to this one opening of the folder, so it conflicts with
            // another opening even within the same process.
            held = ::open(dest.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY);
            QCOMPARE(::flock(held, LOCK_EX), 0);
        }
        s.logIn("chief", "admin", 10);
        s.ui->picker->answerNext(dest);
        s.action(QStringLiteral("backupAction"))->trigger();
        const QString error = errorShown();
        // Closing gives up the lock, so it waits until the error has been read; earlier, the
        // backup might find the folder free.
        if (held >= 0) ::close(held);
        QVERIFY2(error.startsWith(reason), qPrintable(error));
        QVERIFY(!s.ui->visible<QProgressDialog>(QStringLiteral("backupProgress")));
        QVERIFY(lastBackupShown(QStringLiteral("Last backup: never")));
    }

    void theActionNamesItself() {
        s.logIn("chief", "admin", 10);
        QAction* backup = s.action(QStringLiteral("backupAction"));
        QVERIFY(backup && backup->isEnabled());
        // The action's text, its tooltip and the button's accessible name carry the same words, so
        // a renamed action has to change in all three.
        QCOMPARE(backup->text(), QStringLiteral("Back Up Vault..."));
        QVERIFY2(backup->toolTip().startsWith(QStringLiteral("Back Up Vault... (")),
                 qPrintable(backup->toolTip()));
        auto* button = s.ui->screenChild<QWidget>(QStringLiteral("backupActionButton"));
        QVERIFY(button);
        QCOMPARE(button->accessibleName(), QStringLiteral("Back Up Vault..."));
        QCOMPARE(backup->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B));
    }
};

ARK_QTEST_MAIN(VaultBackupTest)
#include "vault_backup_test.moc"
