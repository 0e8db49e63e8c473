/*
 * Checks the two commands that read the audit log, --verify and --audit-export, by running the
 * built programs on vaults with planted rows. makeAuditVault writes the rows of kRows and their
 * tags straight into the database; a test may then alter them with execute, runs a program through
 * runArkwell and compares exit code and output. Each tag depends on the one before it, so the rows
 * are planted in order, and a tag that a test needs later is read before the tampering. Exit code
 * 0 means an intact chain, 1 a broken one and 2 a refused command.
 */
#include <sqlite3.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <string>
#include <vector>

#include "arkwell_processes.h"
#include "core/audit/audit_chain.h"
#include "core/audit/audit_csv.h"
#include "core/crypto/crypto.h"
#include "qtest_suite.h"

namespace {

// Three audit rows on three days, chained.
const std::vector<ark::AuditRow> kRows = {
    {1, "LOGIN", "Success", "ann", "2026-01-10 08:00:00"},
    {2, "IMPORT", "file 1", "ann", "2026-02-01 00:00:00"},
    {3, "SHRED", "file 1", "bob", "2026-03-05 23:59:59"},
};

// A vault in a temporary folder of its own. The order of the members matters: they are destroyed
// in reverse, so the vault closes its database before parent removes the folder.
struct AuditVault {
    QTemporaryDir parent;
    e2e::TestVault vault;

    std::string databasePath() const {
        return QDir(vault.dir).filePath("secure_storage/vault_metadata.db").toStdString();
    }

    // Runs one or more statements, separated by semicolons, over a connection opened for this
    // call. Without SQLITE_OPEN_CREATE a wrong path is an error instead of a new, empty database.
    // A failure aborts the whole test program, since no result could be trusted after it.
    void execute(const std::string& sql) const {
        sqlite3* conn = nullptr;
        if (sqlite3_open_v2(databasePath().c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr) !=
                SQLITE_OK ||
            sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            qFatal("%s: %s", sql.c_str(), sqlite3_errmsg(conn));
        }
        sqlite3_close(conn);
    }

    // The stored tag of a row in hex, as --audit-checkpoint takes it. Empty when there is no such
    // row, and also when the database cannot be read.
    QString tagOf(std::int64_t id) const {
        sqlite3* conn = nullptr;
        sqlite3_stmt* stmt = nullptr;
        QString tag;
        if (sqlite3_open_v2(databasePath().c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) ==
                SQLITE_OK &&
            sqlite3_prepare_v2(conn, "SELECT tag FROM audit_chain WHERE audit_id = ?", -1, &stmt,
                               nullptr) == SQLITE_OK) {
            sqlite3_bind_int64(stmt, 1, id);
            if (sqlite3_step(stmt) == SQLITE_ROW) {
                // The text belongs to the statement and is gone once that is finalized, so it is
                // copied into the QString here.
                tag =
                    QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
            }
        }
        // The statement goes first: sqlite3_close refuses to close a connection that still has
        // one. Finalizing a null statement, when preparing failed, does nothing.
        sqlite3_finalize(stmt);
        sqlite3_close(conn);
        return tag;
    }
};

std::unique_ptr<AuditVault> makeAuditVault() {
    auto made = std::make_unique<AuditVault>();
    auto vault = e2e::makeVault(made->parent.path());
    if (!vault) qFatal("cannot make a vault");
    made->vault = std::move(*vault);
    // Rows on days of their own can only be planted, so they are tagged here as the writer
    // tags the rows it writes.
    const ark::SecretBytes chainKey = ark::AuditChainKey(*made->vault.keys->masterKey());
    // The first row has no predecessor, so an all-zero tag of full length stands in for it. After
    // that previous holds the tag of the row just written: row 2 is tagged over the tag of row 1,
    // row 3 over that of row 2.
    ark::Bytes previous(ark::kAuditTagSize, 0);
    for (const ark::AuditRow& row : kRows) {
        previous = ark::AuditTag(chainKey, previous, row);
        const std::string id = std::to_string(row.ID);
        // The values are pasted in unquoted by any escape, so the texts in kRows must hold no
        // single quote. The id is given explicitly because csv and the tests rely on the numbers 1
        // to 3.
        made->execute("INSERT INTO audit_log (id, action, details, actor, timestamp) VALUES (" +
                      id + ", '" + row.Action + "', '" + row.Details + "', '" + row.Actor + "', '" +
                      row.Timestamp + "')");
        made->execute("INSERT INTO audit_chain (audit_id, tag) VALUES (" + id + ", '" +
                      ark::toHex(previous) + "')");
    }
    return made;
}

// The export expected for these row ids: the header, then one line per id in the order given. Id 1
// is kRows[0], so ids run from 1 to 3, and an empty list gives the header alone. The lines come
// from the library's own formatter, so the tests check which rows are exported rather than the CSV
// format.
QString csv(std::initializer_list<int> ids) {
    std::string text = ark::AuditCsvHeader();
    for (int id : ids) text += ark::AuditCsvLine(kRows[static_cast<std::size_t>(id - 1)]);
    return QString::fromStdString(text);
}

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a command to its end without a display and collects its result. It returns a value, so it
// cannot use the QVERIFY macros, which return from a void function; a timeout aborts through
// qFatal instead.
Run runArkwell(const QString& workingDir, const QStringList& args,
               const e2e::ServerProgram& binary = e2e::kArkwell) {
    e2e::Program program(workingDir, e2e::Display::None, binary.binary);
    if (!program.run(args)) qFatal("%s did not finish", qPrintable(binary.name));
    return Run{program.process.exitCode(),
               QString::fromUtf8(program.process.readAllStandardOutput()),
               QString::fromUtf8(program.process.readAllStandardError())};
}

// The row's tag stays as it was, so it no longer fits the changed content.
constexpr char kChangeRowTwo[] = "UPDATE audit_log SET actor = 'eve' WHERE id = 2";
// Removes the newest row with its tag and sets the id counter back to 2, as if row 3 had never
// been written. Rows 1 and 2 still fit together, so only a checkpoint taken earlier can show the
// cut.
constexpr char kCutRowThree[] =
    "DELETE FROM audit_log WHERE id = 3; DELETE FROM audit_chain WHERE audit_id = 3; "
    "UPDATE sqlite_sequence SET seq = 2 WHERE name = 'audit_log';";

}  // namespace

class AuditCommandTest : public QObject {
    Q_OBJECT

  private slots:
    void verifyChecksTheChain_data() {
        QTest::addColumn<QString>("tampering");
        QTest::addColumn<int>("checkpointRow");  // 0: no --audit-checkpoint
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("auditLine");
        QTest::newRow("intact") << "" << 0 << 0 << "Audit trail: intact, 3 rows.";
        QTest::newRow("intact, checkpoint of the newest row")
            << "" << 3 << 0 << "Audit trail: intact, 3 rows.";
        // The tag of any row still in the chain will do as a checkpoint; the log may have grown
        // since it was noted.
        QTest::newRow("intact, checkpoint of an older row")
            << "" << 1 << 0 << "Audit trail: intact, 3 rows.";
        QTest::newRow("changed row")
            << kChangeRowTwo << 0 << 1 << "Audit trail: broken, row 2 was changed.";
        // Row 2 is named as the last one left, not as a row that was changed.
        QTest::newRow("cut, against the checkpoint")
            << kCutRowThree << 3 << 1
            << "Audit trail: broken, rows after row 2 were removed (the checkpoint is no tag of "
               "the rows left).";
    }

    void verifyChecksTheChain() {
        QFETCH(QString, tampering);
        QFETCH(int, checkpointRow);
        QFETCH(int, exitCode);
        QFETCH(QString, auditLine);
        auto v = makeAuditVault();
        // Read before the tampering, because cutting row 3 deletes the very tag that serves as the
        // checkpoint.
        const QString newestTag = v->tagOf(3);
        const QString checkpoint = checkpointRow > 0 ? v->tagOf(checkpointRow) : QString();
        if (!tampering.isEmpty()) v->execute(tampering.toStdString());

        QStringList args{"--verify", "--megakey", v->vault.megakeyPath};
        if (!checkpoint.isEmpty()) args << "--audit-checkpoint" << checkpoint;
        const Run text = runArkwell(v->vault.dir, args);
        QVERIFY2(text.err.isEmpty(), qPrintable(text.err));
        QCOMPARE(text.exitCode, exitCode);
        // The vault holds no files, so the first line is the same in every row. A new checkpoint
        // is offered only for an intact chain.
        QStringList expected{"No problems found in 0 files.", auditLine};
        if (exitCode == 0) expected << "Audit checkpoint: " + newestTag;
        QCOMPARE(text.out.split('\n', Qt::SkipEmptyParts), expected);

        // The << adds --json to args itself, so both reports come from the same options and the
        // same database.
        const Run json = runArkwell(v->vault.dir, args << "--json");
        QCOMPARE(json.exitCode, exitCode);
        const QJsonObject chain =
            QJsonDocument::fromJson(json.out.toUtf8()).object()["audit_chain"].toObject();
        QCOMPARE(chain["intact"].toBool(), exitCode == 0);
        if (exitCode == 0) {
            QCOMPARE(chain["checkpoint"].toString(), newestTag);
            QCOMPARE(chain["rows_checked"].toInt(), 3);
            // A missing key would be undefined, for which isNull is false, so the report has to
            // contain "broken" with an explicit null; the same goes for "checkpoint" in the other
            // branch.
            QVERIFY(chain["broken"].isNull());
        } else {
            QVERIFY(chain["checkpoint"].isNull());
            QCOMPARE(chain["broken"].toObject()["row"].toInt(), 2);
        }
    }

    void exportWritesTheLogAsCsv_data() {
        QTest::addColumn<QStringList>("since");
        QTest::addColumn<QString>("out");
        QTest::newRow("everything") << QStringList{} << csv({1, 2, 3});
        // Row 2 is stamped 00:00:00 on that very day, so it shows that the limit itself is
        // included.
        QTest::newRow("from a day on, that day included")
            << QStringList{"--since", "2026-02-01"} << csv({2, 3});
        QTest::newRow("from the last day") << QStringList{"--since=2026-03-05"} << csv({3});
        // No row left is not an error: the header alone is printed, with exit code 0.
        QTest::newRow("after every row") << QStringList{"--since", "2026-03-06"} << csv({});
    }

    void exportWritesTheLogAsCsv() {
        QFETCH(QStringList, since);
        QFETCH(QString, out);
        auto v = makeAuditVault();
        // Both programs read the same vault in turn, so this also requires that an export adds no
        // audit row: the second would print it.
        for (const e2e::ServerProgram* program : e2e::kServerPrograms) {
            const Run run = runArkwell(
                v->vault.dir,
                QStringList{"--audit-export", "--megakey", v->vault.megakeyPath} + since, *program);
            QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
            QCOMPARE(run.exitCode, 0);
            QCOMPARE(run.out, out);
        }
    }

    // Rows before the day asked for are checked all the same, and nothing is held back.
    void exportOfABrokenChainPrintsEveryRowAndFails() {
        auto v = makeAuditVault();
        // The changed row lies before the --since day below, so the break is found only if the
        // check covers the rows that are not printed.
        v->execute("UPDATE audit_log SET details = 'file 9' WHERE id = 1");
        for (const e2e::ServerProgram* program : e2e::kServerPrograms) {
            const Run run = runArkwell(
                v->vault.dir,
                {"--audit-export", "--megakey", v->vault.megakeyPath, "--since", "2026-02-01"},
                *program);
            // The rows go to standard output and the finding to standard error, so a redirected
            // CSV stays well formed while the exit code tells of the break.
            QCOMPARE(run.exitCode, 1);
            QCOMPARE(run.out, csv({2, 3}));
            QCOMPARE(run.err, program->name + ": Audit trail: broken, row 1 was changed.\n");
        }
    }

    // KEY and WRONG are placeholders: the table is filled before any vault exists, and the test
    // puts in the paths for its own vault.
    void refusesWhatItCannotDo_data() {
        QTest::addColumn<const e2e::ServerProgram*>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("inVault");
        QTest::addColumn<QString>("why");
        const QString hex(64, 'a');
        for (const e2e::ServerProgram* program : e2e::kServerPrograms) {
            const auto row = [program](const char* name, QStringList args, bool inVault,
                                       QString why) {
                QTest::newRow(qPrintable(program->name + ", " + name))
                    << program << args << inVault << why;
            };
            row("checkpoint without verify", {"--audit-checkpoint", hex}, true,
                "-audit-checkpoint goes with -verify");
            row("checkpoint too short",
                {"--verify", "--megakey", "KEY", "--audit-checkpoint", hex.left(63)}, true,
                "-audit-checkpoint must be 64 hex digits");
            // The length is right, 63 digits and a "g", so only the check of the characters can
            // refuse it.
            row("checkpoint not hex",
                {"--verify", "--megakey", "KEY", "--audit-checkpoint", hex.left(63) + "g"}, true,
                "-audit-checkpoint must be 64 hex digits");
            row("export without Megakey", {"--audit-export"}, true, "-audit-export needs -megakey");
            row("since without export", {"--since", "2026-01-01"}, true,
                "-since goes with -audit-export");
            // Has the right shape but names no day of the calendar; the next row is the reverse, a
            // real day in the wrong shape.
            row("since, no such day",
                {"--audit-export", "--megakey", "KEY", "--since", "2026-02-30"}, true,
                "-since must be a date: YYYY-MM-DD");
            row("since, short form", {"--audit-export", "--megakey", "KEY", "--since", "2026-2-1"},
                true, "-since must be a date: YYYY-MM-DD");
            row("export, wrong Megakey", {"--audit-export", "--megakey", "WRONG"}, true,
                "does not unlock");
            // The Megakey is a good one, so that the folder without a vault is the only thing left
            // to complain about.
            row("export, no vault here", {"--audit-export", "--megakey", "KEY"}, false,
                "no vault in this folder");
        }
        // The two programs word this conflict differently, so these rows stand outside the loop.
        // The newline at the end makes sure that the message stops there.
        QTest::newRow("arkwell, export with verify")
            << &e2e::kArkwell << QStringList{"--audit-export", "--verify", "--megakey", "KEY"}
            << true << "-audit-export goes with neither -verify nor -headless\n";
        QTest::newRow("arkwell-server, export with verify")
            << &e2e::kArkwellServer << QStringList{"--audit-export", "--verify", "--megakey", "KEY"}
            << true << "-audit-export and -verify exclude each other\n";
    }

    void refusesWhatItCannotDo() {
        QFETCH(const e2e::ServerProgram*, program);
        QFETCH(QStringList, args);
        QFETCH(bool, inVault);
        QFETCH(QString, why);
        auto v = makeAuditVault();
        const QString wrongKey = QDir(v->parent.path()).filePath("wrong.bin");
        // Random bytes of the proper length, so the key is refused because it does not unlock this
        // vault and not because of its size.
        e2e::writeFile(wrongKey, ark::GenerateRandomBytes(ark::kMegakeySize));
        // The anchors restrict the replacement to arguments that are exactly the placeholder; a
        // path that happens to contain the word stays untouched.
        args.replaceInStrings(QRegularExpression("^KEY$"), v->vault.megakeyPath);
        args.replaceInStrings(QRegularExpression("^WRONG$"), wrongKey);
        QTemporaryDir empty;
        const Run run = runArkwell(inVault ? v->vault.dir : empty.path(), args, *program);
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.out.isEmpty());
        QVERIFY2(run.err.contains(why), qPrintable(run.err));
        // Tells something in the row run in this folder: a refused export must not create a vault
        // there.
        QVERIFY(QDir(empty.path()).isEmpty());
    }
};

ARK_QTEST_GUILESS_MAIN(AuditCommandTest)
#include "audit_command_test.moc"
