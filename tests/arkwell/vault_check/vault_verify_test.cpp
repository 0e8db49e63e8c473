/*
 * Drives the vault check through the desktop interface, from the verify action to the report
 * dialog. Most cases prepare the vault first, with stored files, a cut container, a stray file or
 * a changed audit row, then log in, trigger the action and read the report's labels and table. The
 * check runs in the background, so tests wait for the report before reading it. Other cases cover
 * cancelling, the look of the action and a user without the right to verify.
 */
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTableWidget>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "qtest_suite.h"
#include "task_gate.h"
#include "test_support.h"
#include "ui_common/ui_thread.h"

// The first chunk of a container: the nonce, one length field and 65536 sealed bytes.
constexpr qint64 kFirstChunkEnd = 12 + 4 + 65536 + 16;

class VaultVerifyTest : public QObject {
    Q_OBJECT

    VaultSession s;

    // Runs the event loop until the dialog is there or kTaskTimeoutMs has passed. A timeout gives
    // null, which the callers' QVERIFY turns into a failure.
    [[nodiscard]] QDialog* waitForReport() const {
        const auto report = [&] { return s.ui->dialog(QStringLiteral("verifyReportDialog")); };
        return QTest::qWaitFor(report, kTaskTimeoutMs) ? report() : nullptr;
    }
    // A label that is not visible gives a null string rather than an empty one, and
    // showsTheAuditTrail relies on that to tell that the checkpoint label is absent.
    [[nodiscard]] QString label(const QString& name) const {
        auto* label = s.ui->visible<QLabel>(name);
        return label ? label->text() : QString();
    }
    [[nodiscard]] QString summary() const { return label(QStringLiteral("verifySummary")); }

  private slots:
    // Qt Test calls init and cleanup around each test function and each of its data rows, and
    // cleanup also after a failure, so every case has a session opened for it alone.
    void init() { s.open(); }
    void cleanup() { s.close(); }

    void listsEachProblemAndCopiesTheReport() {
        s.vault->storeFile(*s.keys, "alpha.txt", "alpha", 1);
        // 70000 bytes need two chunks, 65536 and 4464. Cutting at kFirstChunkEnd, 12 + 4 + 65536 +
        // 16 = 65568, leaves the first chunk whole and drops everything after it, so the container
        // ends on a chunk boundary and is still reported as too short.
        const std::int64_t cut = s.vault->storeFile(*s.keys, "gamma.bin", randomBytes(70000), 7);
        s.vault->cutContainer(cut, kFirstChunkEnd);
        const auto storage = s.vault->db().StorageDir();
        std::ofstream(storage / "shred_17") << "left";
        s.logIn("chief", "admin", 10);

        s.action(QStringLiteral("verifyAction"))->trigger();
        // Looked for straight after the trigger, with no wait: the progress dialog has to be up by
        // the time trigger() returns.
        QVERIFY(s.ui->visible<QProgressDialog>(QStringLiteral("verifyProgress")));
        QVERIFY(waitForReport());
        QVERIFY(!s.ui->visible<QProgressDialog>(QStringLiteral("verifyProgress")));
        // Two problems, the cut container and the stray file. The two files are alpha.txt and
        // gamma.bin; the stray one is not counted among them.
        QCOMPARE(summary(), QStringLiteral("2 problems found in 2 files."));

        // The file, the problem's kind and the stored name each in a column of its own.
        auto* table = s.ui->visible<QTableWidget>(QStringLiteral("verifyProblems"));
        QVERIFY(table);
        QCOMPARE(table->columnCount(), 3);
        QStringList headers;
        for (int column = 0; column < table->columnCount(); ++column) {
            headers << table->horizontalHeaderItem(column)->text();
        }
        QCOMPARE(headers, QStringList({"File", "Problem", "Stored name"}));
        // The intact alpha.txt gets no row. The problem of a catalogued entry comes first and the
        // stray file second, the same order as in the copied text below.
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("gamma.bin"));
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("too short"));
        const QString stored = table->item(0, 2)->text();
        QVERIFY2(QRegularExpression(QStringLiteral("^enc_[0-9]+\\.dat$")).match(stored).hasMatch(),
                 qPrintable(stored));
        // The pattern shows only that the name has the right form; this shows that it belongs to a
        // file really in storage.
        QVERIFY(s.vault->storedFiles().contains(stored));
        // A file no entry names has no clear name.
        QCOMPARE(table->item(1, 0)->text(), QStringLiteral("\u2014"));
        QCOMPARE(table->item(1, 1)->text(), QStringLiteral("stray file"));
        QCOMPARE(table->item(1, 2)->text(), QStringLiteral("shred_17"));
        // The whole line, detail included, is the tooltip of every cell of the row.
        QVERIFY2(table->item(0, 1)->toolTip().startsWith(
                     QStringLiteral("too short: entry %1, %2 (gamma.bin): ").arg(cut).arg(stored)),
                 qPrintable(table->item(0, 1)->toolTip()));

        // Emptied first, so that whatever is read back can only have come from the copy button.
        QApplication::clipboard()->clear();
        QVERIFY(s.ui->click(QStringLiteral("copyReportButton")));
        const QStringList copied =
            QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
        QVERIFY(copied.size() >= 4);
        QVERIFY2(copied[0].startsWith(QStringLiteral("too short: entry %1, enc_").arg(cut)) &&
                     copied[0].contains(QStringLiteral(" (gamma.bin)")),
                 qPrintable(copied[0]));
        QCOMPARE(copied[1], QStringLiteral("stray file: shred_17"));
        QCOMPARE(copied[2], QStringLiteral("2 problems found in 2 files."));
        // The copied text has to carry the same audit line as the dialog, compared whole here;
        // only its start is fixed by the next check.
        QCOMPARE(copied[3], label(QStringLiteral("verifyAuditChain")));
        QVERIFY2(copied[3].startsWith(QStringLiteral("Audit trail: intact, ")),
                 qPrintable(copied[3]));
    }

    // Below the table, what to do: restore or shred, said for the kinds of file found.
    void saysWhatToDoNext_data() {
        QTest::addColumn<bool>("entry");
        QTest::addColumn<bool>("stray");
        QTest::newRow("a catalogued file") << true << false;
        QTest::newRow("a file no entry names") << false << true;
        QTest::newRow("both") << true << true;
    }

    // Each phrase is compared with its flag, so the test fails when advice is missing and also
    // when it is given for a kind of file that was not found. With only a stray file, for
    // instance, "Secure Delete" must not be mentioned. The opening sentence is the same in all
    // three cases.
    void saysWhatToDoNext() {
        QFETCH(bool, entry);
        QFETCH(bool, stray);
        s.vault->storeFile(*s.keys, "alpha.txt", "alpha", 1);
        if (entry) {
            const std::int64_t cut =
                s.vault->storeFile(*s.keys, "gamma.bin", randomBytes(70000), 7);
            s.vault->cutContainer(cut, kFirstChunkEnd);
        }
        if (stray) std::ofstream(s.vault->db().StorageDir() / "shred_17") << "left";
        s.logIn("chief", "admin", 10);

        s.action(QStringLiteral("verifyAction"))->trigger();
        QVERIFY(waitForReport());
        const QString next = label(QStringLiteral("verifyNextStep"));
        QVERIFY2(next.startsWith(QStringLiteral(
                     "What to do: restore each file listed from a backup, or shred it.")),
                 qPrintable(next));
        QCOMPARE(next.contains(QStringLiteral("\"Secure Delete\" in its dialog on the dashboard")),
                 entry);
        QCOMPARE(next.contains(QStringLiteral("shredded in secure_storage/")), stray);
    }

    void showsTheAuditTrail_data() {
        QTest::addColumn<QString>("tampering");
        QTest::addColumn<QString>("auditLine");  // its start
        QTest::addColumn<bool>("checkpoint");
        QTest::newRow("intact") << ""
                                << "Audit trail: intact, " << true;
        QTest::newRow("changed") << "UPDATE audit_log SET details = 'file 9' WHERE id = 1"
                                 << "Audit trail: broken, row 1 was changed." << false;
    }

    void showsTheAuditTrail() {
        QFETCH(QString, tampering);
        QFETCH(QString, auditLine);
        QFETCH(bool, checkpoint);
        ark::AuditWriter& audit = s.vault->db().Audit();
        // The key is set before the two actions are logged, so that their rows are chained. The
        // flush comes before the tampering statement, which changes the row with id 1 and needs it
        // to be in the table by then.
        audit.setChainKey(s.keys->auditKey());
        s.vault->db().LogAction("LOGIN", "Success", "chief");
        s.vault->db().LogAction("IMPORT", "file 1", "chief");
        QVERIFY(audit.flush());
        audit.dropChainKey();
        if (!tampering.isEmpty()) s.vault->run(qPrintable(tampering));
        s.logIn("chief", "admin", 10);

        s.action(QStringLiteral("verifyAction"))->trigger();
        QVERIFY(waitForReport());
        const QString line = label(QStringLiteral("verifyAuditChain"));
        QVERIFY2(line.startsWith(auditLine), qPrintable(line));
        const QString noted = label(QStringLiteral("verifyAuditCheckpoint"));
        if (checkpoint) {
            // A checkpoint is 64 lowercase hex digits, which is 32 bytes. Only the form is
            // checked, as the value differs with the rows logged.
            QVERIFY2(QRegularExpression(QStringLiteral("^Audit checkpoint: [0-9a-f]{64}$"))
                         .match(noted)
                         .hasMatch(),
                     qPrintable(noted));
        } else {
            // With a broken chain the checkpoint label must not be visible at all; an empty but
            // visible one would be a different result.
            QVERIFY(noted.isNull());
        }
    }

    void saysSoWhenAllIsWell() {
        s.vault->storeFile(*s.keys, "alpha.txt", "alpha", 1);
        s.logIn("chief", "admin", 10);
        s.action(QStringLiteral("verifyAction"))->trigger();
        QVERIFY(waitForReport());
        QCOMPARE(summary(), QStringLiteral("No problems found in 1 file."));
        // With nothing to list, both the table and the advice stay hidden, not just empty.
        QVERIFY(!s.ui->visible<QTableWidget>(QStringLiteral("verifyProblems")));
        QVERIFY(!s.ui->visible<QLabel>(QStringLiteral("verifyNextStep")));
    }

    // Cancelled before the check could start: it ends at once and shows no report.
    void cancelStopsTheCheck() {
        for (int i = 0; i < 3; ++i) {
            s.vault->storeFile(*s.keys, "f" + std::to_string(i), randomBytes(1000), 1);
        }
        std::ofstream(s.vault->db().StorageDir() / "shred_17") << "left";
        s.logIn("chief", "admin", 10);

        // Every batch worker held until the cancel button has been pressed.
        TaskGate gate;
        // With all workers held, the check cannot run to its end before the button is pressed, so
        // the outcome does not hang on timing. The gate opens only after the click.
        QVERIFY(holdEveryBatchWorker(gate, kTaskTimeoutMs));
        s.action(QStringLiteral("verifyAction"))->trigger();
        QVERIFY(s.ui->visible<QProgressDialog>(QStringLiteral("verifyProgress")));
        QVERIFY(s.ui->click(QStringLiteral("cancelVerifyButton")));
        gate.open();

        QTRY_VERIFY_WITH_TIMEOUT(!s.ui->visible<QProgressDialog>(QStringLiteral("verifyProgress")),
                                 kTaskTimeoutMs);
        // A report could still be on its way to the UI thread after the progress dialog has gone.
        // Waiting for the background work and then handling pending events gives it the chance to
        // appear; without these steps the check for its absence could pass too early.
        QVERIFY(ui::waitForBackgroundWork(QDeadlineTimer(kTaskTimeoutMs)));
        QCoreApplication::processEvents();
        QVERIFY(!s.ui->dialog(QStringLiteral("verifyReportDialog")));
        // Cancelling is not a failure, so no error may be shown either.
        QVERIFY(s.ui->errorText().isNull());
    }

    // Before a check has run, its button must not look like a result: none of the "done" ticks.
    void theActionNamesItselfAndShowsNoTick() {
        s.logIn("chief", "admin", 10);
        QAction* verify = s.action(QStringLiteral("verifyAction"));
        QVERIFY(verify);
        // The expected text is built from the action's own shortcut in native form, so the test
        // holds on platforms that write shortcuts differently.
        QCOMPARE(verify->toolTip(),
                 QStringLiteral("Verify Vault (%1)")
                     .arg(verify->shortcut().toString(QKeySequence::NativeText)));
        auto* button = s.ui->screenChild<QWidget>(QStringLiteral("verifyActionButton"));
        QVERIFY(button);
        QCOMPARE(button->accessibleName(), QStringLiteral("Verify Vault"));
        const QImage shown = verify->icon().pixmap(24, 24).toImage();
        // A null image differs from every tick, so without this check an action with no icon would
        // pass the loop below.
        QVERIFY(!shown.isNull());
        for (const QStyle::StandardPixmap tick :
             {QStyle::SP_DialogApplyButton, QStyle::SP_DialogOkButton,
              QStyle::SP_DialogYesButton}) {
            QVERIFY(shown != QApplication::style()->standardIcon(tick).pixmap(24, 24).toImage());
        }
    }

    void onlyAnAdministratorMayVerify() {
        s.logIn("clerk", "user", 10);
        QAction* verify = s.action(QStringLiteral("verifyAction"));
        QVERIFY(verify);
        QVERIFY(!verify->isEnabled());
        // QAction ignores trigger() while it is disabled, so no progress dialog may appear for
        // this user.
        verify->trigger();
        QVERIFY(!s.ui->visible<QProgressDialog>(QStringLiteral("verifyProgress")));
    }
};

ARK_QTEST_MAIN(VaultVerifyTest)
#include "vault_verify_test.moc"
