/*
 * Drives the audit log screen through its widgets and compares what they show with rows placed in
 * the vault's audit_log table. Typically a test logs in as an administrator, adds rows by raw SQL
 * or through LogAction(), triggers the menu action, waits for the background reads, and only then
 * looks at the table model, the status line or the chain label. The order matters: openAsAdmin()
 * clears the log, so rows go in after it, and they must be stored before openScreen() starts
 * reading. The vault, its keys and the window live in one VaultSession member, which init() opens
 * and cleanup() closes.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QTableView>
#include <QTest>

#include "arkwell/app/idle_lock.h"
#include "arkwell/audit/audit_log_model.h"
#include "arkwell/audit/audit_screen.h"
#include "core/audit/audit_csv.h"
#include "qtest_suite.h"
#include "task_gate.h"
#include "test_support.h"
#include "ui_common/ui_thread.h"

// Rows planted as stored, ids 1 to 6 in this order.
constexpr const char* kPlantSix =
    "INSERT INTO audit_log (action, details, actor, timestamp) VALUES "
    "('LOGIN', 'Success', 'alice', '2026-03-01 08:00:00'),"
    "('LOGIN_FAIL', 'Failed login', 'Mallory', '2026-03-01 23:59:59'),"
    "('IMPORT', 'file 4', 'alice', '2026-03-02 00:00:00'),"
    "('DELETE', 'file 4', 'ALICE_admin', '2026-03-03 12:00:00'),"
    "('LOGIN', 'Success', 'bob', '2026-03-04 09:00:00'),"
    "('EXPORT', '=cmd|x', 'bob', '2026-03-04 10:00:00')";

// A slot with a _data partner runs once per data row, and Qt Test calls init() and cleanup()
// around each of these runs. The plain methods above the slots are helpers. They look widgets up
// by object name on each call instead of keeping pointers, because the widgets go when the screen
// changes.
class AuditScreenTest : public QObject {
    Q_OBJECT

    VaultSession s;

    // The file name the export proposes for a day: 1 March 2026 gives
    // arkwell-audit-2026-03-01.csv.
    [[nodiscard]] static QString exportName(const QDate& day) {
        return QStringLiteral("arkwell-audit-%1.csv")
            .arg(day.toString(QStringLiteral("yyyy-MM-dd")));
    }

    // Many rows in one statement, so in one transaction, on a connection of its own.
    void plantMany(int count) {
        // The recursion starts at 1 and adds i + 1 while i is below count, so 2000 gives 'file 1'
        // to 'file 2000'. The first row is selected without a test, so a count below 1 would still
        // insert one. The rows share actor and time, which leaves the id as the thing to tell
        // positions by.
        s.vault->run(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM "
                                    "n WHERE i < %1) INSERT INTO audit_log (action, details, "
                                    "actor, timestamp) SELECT 'IMPORT', 'file ' || i, 'clerk', "
                                    "'2026-03-01 08:00:00' FROM n")
                         .arg(count)
                         .toUtf8()
                         .constData());
    }

    // Clears the log before the login, so that a test knows exactly which rows the screen can
    // find. The tests that count rows also rely on logIn() adding none: six planted rows must read
    // as 6 of 6.
    void openAsAdmin() {
        s.vault->clearAudit();
        s.logIn("chief", "admin", 10);
    }
    // Returns before the data is in, so callers wait with settled() or chainChecked() before they
    // read the rows or the chain's state.
    void openScreen() { s.action(QStringLiteral("auditAction"))->trigger(); }

    // Null when the audit screen is not the one shown; onAuditScreen() and model() build on that.
    [[nodiscard]] QTableView* table() const {
        return s.ui->screenChild<QTableView>(QStringLiteral("auditTable"));
    }
    // Null without a table, and also if the table holds a model of another class, so settled() can
    // poll it without further checks.
    [[nodiscard]] arkwell::AuditLogModel* model() const {
        return table() ? qobject_cast<arkwell::AuditLogModel*>(table()->model()) : nullptr;
    }
    // Waits until the page asked for last and the count are in.
    [[nodiscard]] bool settled() const {
        // A negative matching() stands for a count that has not arrived. Zero is a real answer, so
        // a filter that matches nobody settles as well. The wait handles events, which lets the
        // background results reach the model, and on a timeout it only returns false: callers have
        // to wrap it in QVERIFY.
        return QTest::qWaitFor(
            [this] { return model() && !model()->loading() && model()->matching() >= 0; },
            kTaskTimeoutMs);
    }
    // The text as displayed, since data() defaults to the display role. The screen must be open,
    // because model() is used without a null check.
    [[nodiscard]] QString cell(int row, int column) const {
        return model()->index(row, column).data().toString();
    }
    // Ids from the top row down, so one comparison covers both which rows are shown and their
    // order. Rows that match but lie on pages not yet loaded are not in the list.
    [[nodiscard]] QList<qint64> shownIds() const {
        QList<qint64> ids;
        for (int row = 0; row < model()->rowCount(); ++row) {
            ids << cell(row, arkwell::AuditLogModel::Id).toLongLong();
        }
        return ids;
    }
    [[nodiscard]] QString status() const {
        return s.ui->screenChild<QLabel>(QStringLiteral("auditStatus"))->text();
    }
    // The dashboard is recognised by its file list, so this holds only once the screen has really
    // been switched, not merely because the audit table is gone.
    [[nodiscard]] bool onDashboard() const {
        return s.ui->screenChild<QWidget>(QStringLiteral("fileList")) != nullptr;
    }
    [[nodiscard]] bool onAuditScreen() const { return table() != nullptr; }
    [[nodiscard]] QLabel* chainLabel() const {
        return s.ui->screenChild<QLabel>(QStringLiteral("auditChainState"));
    }
    // The chain check runs apart from the page reads, so settled() says nothing about it. Its end
    // shows in the busy bar being hidden.
    [[nodiscard]] bool chainChecked() const {
        return QTest::qWaitFor(
            [this] {
                // Looked up anew in each poll, and a missing bar counts as not finished.
                // isHidden() is true for a widget hidden itself, whereas !isVisible() would also
                // be true for one whose parent is not on view.
                auto* busy = s.ui->screenChild<QProgressBar>(QStringLiteral("auditChainBusy"));
                return busy && busy->isHidden();
            },
            kTaskTimeoutMs);
    }

  private slots:
    // Both run around each data row too, and cleanup() still runs after a failed check, so tests
    // may return early without closing the session themselves.
    void init() { s.open(); }
    void cleanup() { s.close(); }

    void showsEveryColumnNewestFirst() {
        openAsAdmin();
        s.vault->run(kPlantSix);
        openScreen();
        QVERIFY(onAuditScreen());
        QVERIFY(settled());
        // The planted times rise with the ids, so newest first means 6 down to 1 whether one goes
        // by id or by time.
        QCOMPARE(shownIds(), (QList<qint64>{6, 5, 4, 3, 2, 1}));
        const QStringList headers = {"ID", "Time", "User", "Action", "Details"};
        for (int column = 0; column < headers.size(); ++column) {
            QCOMPARE(model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(),
                     headers[column]);
        }
        // Row 0 is id 6. Times are stored without a zone, and the model adds the UTC suffix for
        // display.
        QCOMPARE(cell(0, arkwell::AuditLogModel::Time), QStringLiteral("2026-03-04 10:00:00 UTC"));
        QCOMPARE(cell(0, arkwell::AuditLogModel::User), QStringLiteral("bob"));
        QCOMPARE(cell(0, arkwell::AuditLogModel::Action), QStringLiteral("EXPORT"));
        // The table shows the stored text unchanged. The apostrophe in front of a leading equals
        // sign belongs to the CSV export, which has its own check below.
        QCOMPARE(cell(0, arkwell::AuditLogModel::Details), QStringLiteral("=cmd|x"));
        // What a screen reader is given is the cell's text.
        QCOMPARE(model()->index(1, arkwell::AuditLogModel::User).data(Qt::AccessibleTextRole),
                 QVariant(QStringLiteral("bob")));
        // The first number is the rows loaded, the second the rows the filters match.
        QCOMPARE(status(), QStringLiteral("6 of 6 rows loaded."));

        // The action filter offers the actions present.
        auto* actions = s.ui->screenChild<QComboBox>(QStringLiteral("auditActionFilter"));
        // The entry that switches the filter off comes first, then the actions in alphabetical
        // order. LOGIN is planted twice but must be offered once.
        QStringList offered;
        for (int i = 0; i < actions->count(); ++i) offered << actions->itemText(i);
        QCOMPARE(offered,
                 (QStringList{"All actions", "DELETE", "EXPORT", "IMPORT", "LOGIN", "LOGIN_FAIL"}));
    }

    void escapeAndCloseReturnToTheDashboard() {
        openAsAdmin();
        openScreen();
        QVERIFY(settled());
        // Qt matches window shortcuts only in the active window, so the test waits for activation
        // before it sends the key.
        s.ui->window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&s.ui->window));
        QTest::keyClick(table(), Qt::Key_Escape);
        QVERIFY(onDashboard());
        openScreen();
        QVERIFY(onAuditScreen());
        QVERIFY(s.ui->click(QStringLiteral("closeAuditButton")));
        QVERIFY(onDashboard());
    }

    void refusedToAnyoneButAnAdministrator() {
        s.logIn("clerk", "viewer", 10);
        QAction* audit = s.action(QStringLiteral("auditAction"));
        QVERIFY(audit);
        QVERIFY(!audit->isEnabled());
        // Triggering a disabled QAction does nothing, so this covers the menu's side of the
        // refusal.
        audit->trigger();
        QVERIFY(onDashboard());
        // The direct call goes past the disabled action and shows that ShowAuditLog() refuses a
        // viewer by itself.
        arkwell::ShowAuditLog(s.ui->app);
        QVERIFY(onDashboard());
    }

    // Rights are read from the catalogue when the screen opens, not from the login's copy.
    void refusedOnceTheAccountIsNoLongerAnAdministrator() {
        QVERIFY(s.vault->db().AddUser("ada", "pw", "admin", 10, *s.keys).has_value());
        const auto account = s.vault->db().FindAccount("ada");
        QVERIFY(account && *account);
        s.ui->app.LoginCredential = (*account)->credential;
        s.logIn("ada", "admin", 10);
        // Lowers the role in the catalogue only, after the login, so the session still carries the
        // admin role it was given. The screen has to find the difference when it opens.
        QVERIFY(s.vault->db().UpdateUserAccess("ada", "viewer", 10, *s.keys).has_value());
        openScreen();
        QVERIFY(!onAuditScreen());
        QVERIFY(onDashboard());
        // The refusal reaches the menu as well: the action is no longer offered, although the
        // login was made as an administrator.
        QVERIFY(!s.action(QStringLiteral("auditAction"))->isEnabled());
    }

    void loadsAPageAtATimeAndStartsOverOnAFilter() {
        openAsAdmin();
        plantMany(2000);
        openScreen();
        QVERIFY(settled());
        constexpr int page = arkwell::AuditLogModel::kPageSize;
        QCOMPARE(model()->rowCount(), page);
        QCOMPARE(model()->matching(), 2000);
        QCOMPARE(status(), QStringLiteral("300 of 2,000 rows loaded."));
        QCOMPARE(cell(0, arkwell::AuditLogModel::Id), QStringLiteral("2000"));

        // Scrolling to the end asks for the next page, and only that one.
        table()->scrollToBottom();
        QVERIFY(settled());
        QCOMPARE(model()->rowCount(), 2 * page);
        // Rows run from the newest down, so with 300 to a page the second page begins at index 300
        // with id 2000 - 300 = 1700.
        QCOMPARE(cell(page, arkwell::AuditLogModel::Id), QString::number(2000 - page));
        // After two pages 1,400 rows remain: four full pages and a last one of 200, which is why
        // the growth is compared with <= and not ==. Waiting inside the loop lets each page arrive
        // before the next is asked for, so before and after differ by that page alone.
        while (model()->canFetchMore({})) {
            const int before = model()->rowCount();
            model()->fetchMore({});
            QVERIFY(settled());
            QVERIFY(model()->rowCount() - before <= page);
        }
        QCOMPARE(model()->rowCount(), 2000);
        QCOMPARE(cell(1999, arkwell::AuditLogModel::Id), QStringLiteral("1"));

        // The filter differs in case from the stored 'clerk' and still matches all 2,000 rows. The
        // list can therefore get shorter only because it started over, not because rows were
        // filtered out.
        s.ui->screenChild<QLineEdit>(QStringLiteral("auditUserFilter"))->setText("CLERK");
        QVERIFY(settled());
        // The view may ask for a second page while it lays the first out; never the whole log.
        QVERIFY2(model()->rowCount() == page || model()->rowCount() == 2 * page,
                 qPrintable(QString::number(model()->rowCount())));
        QCOMPARE(cell(0, arkwell::AuditLogModel::Id), QStringLiteral("2000"));
    }

    void filters_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QDate>("from");  // null: no lower limit
        QTest::addColumn<QDate>("to");
        QTest::addColumn<QList<qint64>>("shown");

        // A default QDate is null and therefore not valid, which filters() takes as leave this
        // limit off.
        const QDate none;
        // 'ALI' is found in alice (ids 1 and 3) and in ALICE_admin (id 4), but not in Mallory.
        QTest::newRow("user, part in any case")
            << "ALI"
            << "All actions" << none << none << QList<qint64>{4, 3, 1};
        QTest::newRow("user, nobody") << "carol"
                                      << "All actions" << none << none << QList<qint64>{};
        // LOGIN must not take in LOGIN_FAIL, which is id 2.
        QTest::newRow("action, exact") << ""
                                       << "LOGIN" << none << none << QList<qint64>{5, 1};
        // Id 4, at noon on 3 March, lies on the limit's own day and stays. Id 3, at the start of 2
        // March, drops out.
        QTest::newRow("from, its day included")
            << ""
            << "All actions" << QDate(2026, 3, 3) << none << QList<qint64>{6, 5, 4};
        // Id 2 is stamped 23:59:59 on 1 March and stays, while id 3 comes one second later and
        // drops out. A limit placed at the start of the day would lose both 1 and 2.
        QTest::newRow("to, up to its last second")
            << ""
            << "All actions" << none << QDate(2026, 3, 1) << QList<qint64>{2, 1};
        // The same day at both ends must leave that whole day, not an empty span. Id 3 sits
        // exactly on its first second.
        QTest::newRow("one day") << ""
                                 << "All actions" << QDate(2026, 3, 2) << QDate(2026, 3, 2)
                                 << QList<qint64>{3};
        // The name leaves ids 5 and 6, both within the dates, and the action then removes the
        // EXPORT row 6.
        QTest::newRow("all together")
            << "bob"
            << "LOGIN" << QDate(2026, 3, 1) << QDate(2026, 3, 4) << QList<qint64>{5};
    }

    void filters() {
        QFETCH(QString, user);
        QFETCH(QString, action);
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        QFETCH(QList<qint64>, shown);
        openAsAdmin();
        s.vault->run(kPlantSix);
        openScreen();
        QVERIFY(settled());

        s.ui->screenChild<QLineEdit>(QStringLiteral("auditUserFilter"))->setText(user);
        s.ui->screenChild<QComboBox>(QStringLiteral("auditActionFilter"))->setCurrentText(action);
        // Each limit is a check box and a date field with a common prefix: auditFrom leads to
        // auditFromOn and auditFromDate. A null date leaves the box unticked, so the limit does
        // not apply.
        const auto limit = [&](const QString& name, const QDate& day) {
            if (!day.isValid()) return;
            s.ui->screenChild<QCheckBox>(name + QStringLiteral("On"))->setChecked(true);
            s.ui->screenChild<QDateEdit>(name + QStringLiteral("Date"))->setDate(day);
        };
        limit(QStringLiteral("auditFrom"), from);
        limit(QStringLiteral("auditTo"), to);
        QVERIFY(settled());
        QCOMPARE(shownIds(), shown);
        // The planted rows fit on one page, so the count of matches has to equal the number of
        // rows shown.
        QCOMPARE(model()->matching(), shown.size());
    }

    void exportWritesTheRowsTheFiltersMatch() {
        openAsAdmin();
        s.vault->run(kPlantSix);
        openScreen();
        QVERIFY(settled());
        // Leaves ids 5 and 6, so an export that ignored the filters would write six rows and not
        // two.
        s.ui->screenChild<QLineEdit>(QStringLiteral("auditUserFilter"))->setText("bob");
        QVERIFY(settled());

        // Cancelled at the picker: nothing is written. The dialog proposed a dated CSV file in
        // the home folder, not in the vault's.
        const QString path = s.vault->path(QStringLiteral("audit.csv"));
        s.ui->picker->answerNext(std::nullopt);
        // The day is read before and after the click, so a run that passes midnight may find
        // either day's name.
        const QDate before = QDate::currentDate();
        QVERIFY(s.ui->click(QStringLiteral("exportAuditButton")));
        const QDate after = QDate::currentDate();
        QVERIFY(!QFile::exists(path));
        const ui::PickerStart proposed = s.ui->picker->starts().last();
        QCOMPARE(proposed.folder, QDir::homePath());
        QVERIFY2(proposed.fileName == exportName(before) || proposed.fileName == exportName(after),
                 qPrintable(proposed.fileName));
        QCOMPARE(proposed.nameFilter, QStringLiteral("CSV files (*.csv)"));

        s.ui->picker->answerNext(path);
        QVERIFY(s.ui->click(QStringLiteral("exportAuditButton")));
        // The export is written in the background, and the information dialog marks its end. Only
        // then is the file ready to be compared.
        QVERIFY(QTest::qWaitFor(
            [&] { return s.ui->dialog(QStringLiteral("infoDialog")) != nullptr; }, kTaskTimeoutMs));
        const auto* box = s.ui->dialog<QMessageBox>(QStringLiteral("infoDialog"));
        QCOMPARE(box->text(), QStringLiteral("2 audit rows written to %1.").arg(path));
        QVERIFY(!s.ui->visible<QWidget>(QStringLiteral("auditExportProgress")));

        // Builds the expected file from the same two rows, read straight from the database with
        // the same user filter. The exact comparison also fixes the order of the lines and leaves
        // no room for an extra one.
        const auto rows = s.vault->db().ReadAuditPage({{.actor = "bob"}});
        QVERIFY(rows && rows->size() == 2);
        std::string expected = ark::AuditCsvHeader();
        for (const ark::AuditRow& row : *rows) expected += ark::AuditCsvLine(row);
        QCOMPARE(readFile(path).toStdString(), expected);
        // The expected text comes from the CSV functions themselves, so the quoting is also
        // checked against a literal. The apostrophe makes a spreadsheet take =cmd|x as text and
        // not as a formula.
        QVERIFY(readFile(path).contains("\"'=cmd|x\""));
        QVERIFY(s.ui->closeInfoDialog());

        // The next export starts where this one went.
        s.ui->picker->answerNext(std::nullopt);
        // Cancelling is enough here: the proposed folder is recorded when the picker starts,
        // before it gives its answer.
        QVERIFY(s.ui->click(QStringLiteral("exportAuditButton")));
        QCOMPARE(s.ui->picker->starts().last().folder, QFileInfo(path).absolutePath());
    }

    // Cancelled while it waits for a worker: nothing is written and nothing is shown.
    void cancelledExportLeavesTheFileAsItWas() {
        openAsAdmin();
        s.vault->run(kPlantSix);
        openScreen();
        QVERIFY(settled());
        const QString path = s.vault->path(QStringLiteral("audit.csv"));
        // The file already has content, so an export that opened or emptied it before noticing the
        // cancellation would be found out.
        writeFile(path, "before");

        TaskGate gate;
        // With the batch workers held at the gate the export can only wait in the queue, so the
        // cancel click is certain to come before it starts.
        QVERIFY(holdEveryBatchWorker(gate, kTaskTimeoutMs));
        s.ui->picker->answerNext(path);
        QVERIFY(s.ui->click(QStringLiteral("exportAuditButton")));
        QVERIFY(s.ui->click(QStringLiteral("cancelExportButton")));
        // Opened only after the cancellation. From here the queued export gets its turn and must
        // end without writing.
        gate.open();
        QVERIFY(ui::waitForBackgroundWork(QDeadlineTimer(kTaskTimeoutMs)));
        // Lets results already posted to the window's thread arrive. Without this the checks below
        // could pass just because a late dialog had not been shown yet.
        QCoreApplication::processEvents();
        QVERIFY(!s.ui->visible<QWidget>(QStringLiteral("auditExportProgress")));
        QVERIFY(!s.ui->dialog(QStringLiteral("infoDialog")));
        QVERIFY(s.ui->errorText().isNull());
        QCOMPARE(readFile(path), QByteArray("before"));
    }

    void exportFailureIsShown() {
        openAsAdmin();
        openScreen();
        QVERIFY(settled());
        // The folder does not exist, so the file cannot be created and the export has to report an
        // error.
        s.ui->picker->answerNext(s.vault->path(QStringLiteral("no/such/folder/audit.csv")));
        QVERIFY(s.ui->click(QStringLiteral("exportAuditButton")));
        QVERIFY(QTest::qWaitFor([&] { return !s.ui->errorText().isNull(); }, kTaskTimeoutMs));
        QVERIFY2(
            s.ui->errorText().startsWith(QStringLiteral("The audit log could not be exported")),
            qPrintable(s.ui->errorText()));
    }

    void chainState_data() {
        QTest::addColumn<QStringList>("tampering");  // %1: the middle row's id, %2: the newest's
        QTest::addColumn<bool>("holds");
        QTest::addColumn<QString>("state");    // %1 and %2 as above
        QTest::addColumn<QString>("warning");  // the writer's, at the next write; "" for none
        // An empty warning also tells chainState() to skip the second unlock, so in those cases
        // the screen reads the log just as the tampering left it.
        QTest::newRow("intact") << QStringList() << true
                                << QStringLiteral("Chain intact up to now: 3 rows checked.")
                                << QString();
        // Still counts as holding: no later row is chained past the untagged one, so the screen
        // mentions it without calling it a break.
        QTest::newRow("the newest tag removed")
            << QStringList{"DELETE FROM audit_chain WHERE audit_id = %2"} << true
            << QStringLiteral(
                   "Chain intact up to now: 3 rows checked. The newest row carries no "
                   "tag: written without the key, and not by this program, which "
                   "never chains it; the next row it writes shows it as a break.")
            << QString();
        QTest::newRow("a detail changed")
            << QStringList{"UPDATE audit_log SET details = 'file 9' WHERE id = %1"} << false
            << QStringLiteral("Audit chain broken: row %1 was changed") << QString();
        // The last two of three rows lose their tags and are rewritten. This becomes a break when
        // the next unlock writes a fourth row, chained past them.
        QTest::newRow("tags of the newest rows removed, rows rewritten, next unlock")
            << QStringList{"DELETE FROM audit_chain WHERE audit_id >= %1",
                           "UPDATE audit_log SET action = 'LOGIN_FAIL', details = 'Failed login', "
                           "actor = 'boss' WHERE id >= %1"}
            << false
            << QStringLiteral(
                   "Audit chain broken: rows %1 to %2 have no tags and a later row is chained "
                   "past them (written or rewritten without the key)")
            << QStringLiteral(
                   "Audit log: 2 rows from row %1 on carry no tag and were not written by this "
                   "program (left by one that never had the key, or rewritten without it); they "
                   "stay unchained, and the audit trail shows a break at row %1.");
    }

    void chainState() {
        QFETCH(QStringList, tampering);
        QFETCH(bool, holds);
        QFETCH(QString, state);
        QFETCH(QString, warning);
        openAsAdmin();
        // The key must be set before the rows are logged, because rows written without it would
        // carry no tags to tamper with.
        s.vault->db().Audit().setChainKey(s.keys->auditKey());
        for (const char* file : {"file 1", "file 2", "file 3"}) {
            s.vault->db().LogAction("IMPORT", file, "chief");
        }
        QCOMPARE(s.vault->auditRows().size(), 3);
        const auto rows = s.vault->db().ReadAuditPage({});
        QVERIFY(rows && rows->size() == 3);
        // The page is newest first, so of three rows index 1 is the middle one and index 0 the
        // newest. The ids are read before the tampering, since the statements and the expected
        // texts both need them.
        const std::int64_t middle = (*rows)[1].ID;
        const std::int64_t newest = (*rows)[0].ID;
        // Uses replace() and not arg(), because arg() fills the lowest-numbered marker present: a
        // statement with only %2 would receive the middle id. Texts without markers pass
        // unchanged. The copy is needed because replace() alters its string in place.
        const auto filled = [&](const QString& text) {
            return QString(text)
                .replace(QStringLiteral("%1"), QString::number(middle))
                .replace(QStringLiteral("%2"), QString::number(newest));
        };
        for (const QString& statement : tampering)
            s.vault->run(filled(statement).toUtf8().constData());
        if (!warning.isEmpty()) {
            // The next unlock writes its row with the key.
            s.vault->db().Audit().dropChainKey();
            s.vault->db().Audit().setChainKey(s.keys->auditKey());
            s.vault->db().LogAction("LOGIN", "Success", "chief");
            QTRY_VERIFY(s.ui->dialog(QStringLiteral("auditWarning")));
            QCOMPARE(s.ui->dialog<QMessageBox>(QStringLiteral("auditWarning"))->text(),
                     filled(warning));
        }
        openScreen();
        // Asked for straight after opening, before any wait: the bar has to be there from the
        // start.
        QVERIFY(s.ui->screenChild<QProgressBar>(QStringLiteral("auditChainBusy")));
        QVERIFY(chainChecked());
        auto* checkpoint = s.ui->screenChild<QLineEdit>(QStringLiteral("auditCheckpoint"));
        QCOMPARE(chainLabel()->text(), filled(state));
        // A broken chain is marked as danger and offers no checkpoint, so the checks on copying
        // one apply only where the chain holds.
        if (!holds) {
            QCOMPARE(chainLabel()->property("importance").toString(), QStringLiteral("danger"));
            QVERIFY(!checkpoint->isVisible());
            return;
        }
        QVERIFY(!chainLabel()->property("importance").isValid());
        QVERIFY(checkpoint->isVisible());
        QCOMPARE(checkpoint->text().size(), 64);
        // Cleared first, so text left on the clipboard from before cannot pass for a successful
        // copy.
        QApplication::clipboard()->clear();
        QVERIFY(s.ui->click(QStringLiteral("copyCheckpointButton")));
        QCOMPARE(QApplication::clipboard()->text(), checkpoint->text());
    }

    // The row the band names is where to look: the list reads on to it, though it lies pages
    // below the newest rows, selects it and shows it. An intact chain selects nothing.
    void goesToTheBrokenRowTheBandNames_data() {
        QTest::addColumn<qint64>("broken");  // 0: none
        QTest::newRow("intact") << qint64(0);
        // With 1,200 rows, newest first, id 1150 is at index 50, within the first 300.
        QTest::newRow("a row on the first page") << qint64(1150);
        // Id 40 is at index 1160, on the fourth page (indexes 900 to 1199), so three more pages
        // have to be read before it can be selected.
        QTest::newRow("a row three pages down") << qint64(40);
    }

    void goesToTheBrokenRowTheBandNames() {
        QFETCH(qint64, broken);
        openAsAdmin();
        s.vault->db().Audit().setChainKey(s.keys->auditKey());
        for (int file = 1; file <= 1200; ++file) {
            s.vault->db().LogAction("IMPORT", "file " + std::to_string(file), "chief");
        }
        // The rows must be in the table before the raw UPDATE. An UPDATE that finds no row changes
        // nothing and would leave the chain intact. 'file 0' is a value the loop never writes, so
        // the change is a real one.
        QVERIFY(s.vault->db().Audit().flush());
        if (broken > 0) {
            s.vault->run(QStringLiteral("UPDATE audit_log SET details = 'file 0' WHERE id = %1")
                             .arg(broken)
                             .toUtf8()
                             .constData());
        }
        openScreen();
        QVERIFY(chainChecked());
        QItemSelectionModel* selection = table()->selectionModel();
        if (broken == 0) {
            QVERIFY(settled());
            // Gives a selection that is still on its way the chance to arrive, so that an empty
            // one means something.
            QCoreApplication::processEvents();
            QVERIFY(selection->selectedRows().isEmpty());
            return;
        }
        // The space after the number matters: without it, row 40 would also be found in a text
        // about row 400.
        QVERIFY2(chainLabel()->text().contains(QStringLiteral("row %1 ").arg(broken)),
                 qPrintable(chainLabel()->text()));
        QVERIFY2(
            QTest::qWaitFor([&] { return !selection->selectedRows().isEmpty(); }, kTaskTimeoutMs),
            "the broken row was never selected");
        QCOMPARE(selection->selectedRows().size(), 1);
        // The current index and the selection are set separately in Qt, so both are compared, and
        // the id in that row shows it is the broken one and not merely the same position.
        const QModelIndex row = table()->currentIndex();
        QCOMPARE(row.row(), selection->selectedRows().first().row());
        QCOMPARE(cell(row.row(), arkwell::AuditLogModel::Id), QString::number(broken));
        // The cell must lie wholly inside the viewport, so selecting the row without scrolling to
        // it is not enough.
        QVERIFY(table()->viewport()->rect().contains(table()->visualRect(row)));
    }

    void saysSoWhenTheLogCannotBeRead() {
        openAsAdmin();
        // With the table renamed, both the page read and the chain check fail. The screen must
        // still open and report each failure in its own place.
        s.vault->run("ALTER TABLE audit_log RENAME TO audit_log_elsewhere");
        openScreen();
        QVERIFY(onAuditScreen());
        QVERIFY(QTest::qWaitFor(
            [&] {
                return status().startsWith(QStringLiteral("The audit log could not be read: "));
            },
            kTaskTimeoutMs));
        QVERIFY(chainChecked());
        QVERIFY2(chainLabel()->text().startsWith(
                     QStringLiteral("The audit chain could not be checked: ")),
                 qPrintable(chainLabel()->text()));
        QCOMPARE(chainLabel()->property("importance").toString(), QStringLiteral("danger"));
    }

    // The screen is up before anything is read: the window goes on handling events while the
    // first page is read in the background, and the rest stays in the database until asked for.
    void aHundredThousandRowsLoadAPageAtATime() {
        openAsAdmin();
        plantMany(100000);
        openScreen();
        QVERIFY(onAuditScreen());
        // No events have been handled since the screen opened, so a page that is already there
        // could only have been read during the call itself.
        QCOMPARE(model()->rowCount(), 0);  // nothing was read on the window's thread
        QCOMPARE(status(), QStringLiteral("Loading..."));
        QVERIFY(settled());
        QCOMPARE(model()->rowCount(), arkwell::AuditLogModel::kPageSize);
        QCOMPARE(status(), QStringLiteral("300 of 100,000 rows loaded."));
        QCOMPARE(cell(0, arkwell::AuditLogModel::Id), QStringLiteral("100000"));

        table()->scrollToBottom();
        QVERIFY(settled());
        QCOMPARE(model()->rowCount(), 2 * arkwell::AuditLogModel::kPageSize);
    }

    // A lock while pages and the chain check are on their way: the screen goes, and what
    // comes back later finds nothing to fill.
    void goesWithALock() {
        openAsAdmin();
        plantMany(2000);
        openScreen();
        QVERIFY(onAuditScreen());
        // Locks without waiting for the page or the chain check, so that either may still be
        // running when the screen is taken down.
        arkwell::lockSession(s.ui->app, QStringLiteral("Locked."));
        QVERIFY(!onAuditScreen());
        QVERIFY(s.ui->screenChild<QWidget>(QStringLiteral("loginUsername")));
        // Waits for the outstanding reads to end, then handles events so that their results are
        // delivered. They must not bring the screen back or reach for its removed widgets.
        QVERIFY(ui::waitForBackgroundWork(QDeadlineTimer(kTaskTimeoutMs)));
        QCoreApplication::processEvents();
        QVERIFY(!onAuditScreen());
    }
};

ARK_QTEST_MAIN(AuditScreenTest)
#include "audit_screen_test.moc"
