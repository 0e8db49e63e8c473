/*
 * Runs arkwell and arkwell-server as real processes with the verify option and compares exit code,
 * standard output and standard error: 0 for a sound vault, 1 for problems found, 2 for a check
 * that was refused. Apart from the help test, a test makes its own vault with one file of several
 * chunks and one of ten bytes, and may then change it behind the program's back, through the file
 * system or a second database connection. Expected ids and stored names are read from that vault
 * rather than written down. Two tests also start a headless server on the vault.
 */
#include <signal.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>

#include "arkwell_processes.h"
#include "core/crypto/crypto.h"
#include "core/files/file_import.h"
#include "core/vault_check.h"
#include "qtest_suite.h"

namespace fs = std::filesystem;

namespace {

// Three chunks and a bit, so that a middle chunk exists.
constexpr std::size_t kLargeSize = 3 * 65536 + 100;

// The order of parent and vault matters: members are destroyed in reverse, so the vault object
// goes before the temporary folder it was made in is removed.
struct Vault {
    QTemporaryDir parent;
    e2e::TestVault vault;
    std::int64_t large = 0;
    std::int64_t small = 0;

    fs::path storage() const { return fs::path(vault.dir.toStdString()) / ark::kStorageDirName; }
    // Gives "" both when the lookup fails and when no row has this id; container() would then name
    // the storage folder itself, so pass only ids that are in the catalogue.
    std::string storedName(std::int64_t id) const {
        auto row = vault.db->FindFile(id);
        return row && *row ? (*row)->StoredName : std::string();
    }
    fs::path container(std::int64_t id) const { return storage() / storedName(id); }

    // The id is taken from the catalogue's last entry, so this holds only while the newest file is
    // listed last. An unreadable or empty catalogue gives 0.
    std::int64_t import(const std::string& name, std::size_t size) {
        const fs::path source = fs::path(parent.path().toStdString()) / name;
        // The stream is a temporary, closed at the end of this statement, so the bytes are on file
        // before ImportFile reads them.
        std::ofstream(source, std::ios::binary) << std::string(size, 'v');
        // QVERIFY would only return from the function it stands in; qFatal ends the whole program,
        // so no test goes on with half a vault.
        if (!ark::ImportFile(*vault.db, *vault.keys, source, 1)) qFatal("import failed");
        auto entries = vault.db->GetCatalogue();
        return entries && !entries->empty() ? entries->back().ID : 0;
    }
};

std::unique_ptr<Vault> makeVault() {
    auto made = std::make_unique<Vault>();
    auto vault = e2e::makeVault(made->parent.path());
    if (!vault) qFatal("cannot make a vault");
    made->vault = std::move(*vault);
    made->large = made->import("large.bin", kLargeSize);
    made->small = made->import("notes.txt", 10);
    return made;
}

// Changes one bit and keeps the file's length, so only the contents can give the damage away. The
// offset must lie inside the file: past the end the read fails and nothing is written.
void flipByte(const fs::path& path, std::streamoff offset) {
    // Opening for both reading and writing keeps the contents; writing alone would empty the file
    // first.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekg(offset);
    char byte = 0;
    file.get(byte);
    // Reading moved the position on by one, and a file stream needs a seek between a read and a
    // write.
    file.seekp(offset);
    file.put(static_cast<char>(byte ^ 0x01));
}

// Works on a connection of its own while the vault's stays open. The text may hold several
// statements separated by semicolons, which sqlite3_exec runs in turn.
void execute(const Vault& v, const std::string& sql) {
    const std::string path = (v.storage() / ark::kDatabaseFileName).string();
    sqlite3* conn = nullptr;
    // Without SQLITE_OPEN_CREATE a wrong path is an error instead of a new, empty database.
    if (sqlite3_open_v2(path.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        qFatal("%s: %s", sql.c_str(), sqlite3_errmsg(conn));
    }
    sqlite3_close(conn);
}

// One way to damage a vault and the single problem the report must then name. The kind serves
// three times: as the start of the text line, as "kind" in the JSON problem and as the key in its
// counts.
struct Case {
    std::function<void(Vault&)> damage;
    QString kind;       // "" for a vault without problems
    bool largeEntry;    // which entry, for an entry's problem
    QString strayName;  // the file, for a stray
    QString clearName;  // "" where the name does not open, or for a stray
};

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Waits for the program to end and keeps its two output streams apart, so that a test can require
// one of them to be empty.
Run runArkwell(const QString& workingDir, const QStringList& args,
               const e2e::ServerProgram& binary = e2e::kArkwell) {
    e2e::Program program(workingDir, e2e::Display::None, binary.binary);
    // The exit code means something only once the process has finished, so a run that does not
    // finish ends the test program here.
    if (!program.run(args)) qFatal("%s did not finish", qPrintable(binary.name));
    return Run{program.process.exitCode(),
               QString::fromUtf8(program.process.readAllStandardOutput()),
               QString::fromUtf8(program.process.readAllStandardError())};
}

}  // namespace

// Lets Case travel through the QVariant behind addColumn and QFETCH. The macro specializes a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Case)

class VerifyCommandTest : public QObject {
    Q_OBJECT

  private slots:
    void reportsEachDamage_data() {
        QTest::addColumn<Case>("c");
        QTest::addColumn<bool>("json");
        // Keep these in the order of labels below. The flip lands at 12 + 4 + 65552 + 4 + 500 =
        // 66072: past the base nonce, the first chunk's length and its 65536 sealed bytes with a
        // 16-byte tag, then the second chunk's length and 500 bytes of its ciphertext. The cut at
        // 70000 also falls inside the second chunk, which starts at 65568.
        const Case cases[] = {
            {[](Vault&) {}, "", false, "", ""},
            {[](Vault& v) { flipByte(v.container(v.large), 12 + 4 + 65552 + 4 + 500); }, "damaged",
             true, "", "large.bin"},
            {[](Vault& v) { fs::resize_file(v.container(v.large), 70000); }, "too short", true, "",
             "large.bin"},
            {[](Vault& v) { fs::remove(v.container(v.small)); }, "missing", false, "", "notes.txt"},
            {[](Vault& v) { fs::copy_file(v.container(v.small), v.storage() / "enc_4242.dat"); },
             "not catalogued", false, "enc_4242.dat", ""},
            {[](Vault& v) {
                 std::ofstream(v.storage() / "enc_99.dat.tmp", std::ios::binary) << "part";
             },
             "stray file", false, "enc_99.dat.tmp", ""},
            {[](Vault& v) {
                 // Replaces the first two characters of the stored hex text: "ff" becomes "00" and
                 // anything else becomes "ff", so the first byte differs whatever it was, while
                 // the text stays hex of the same length.
                 execute(v,
                         "UPDATE files SET original_name = CASE WHEN original_name LIKE 'ff%' "
                         "THEN '00' ELSE 'ff' END || substr(original_name, 3) WHERE id = " +
                             std::to_string(v.small));
             },
             "name damaged", false, "", ""},
        };
        const char* labels[] = {"clean",
                                "flipped byte in a middle chunk",
                                "cut container",
                                "missing container",
                                "orphan container",
                                "stray temporary file",
                                "damaged sealed name"};
        // The case and its label are paired by index alone. Each pair gives a text row and a JSON
        // row, 14 in all.
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            QTest::newRow(qPrintable(QStringLiteral("%1, text").arg(labels[i])))
                << cases[i] << false;
            QTest::newRow(qPrintable(QStringLiteral("%1, json").arg(labels[i])))
                << cases[i] << true;
        }
    }

    void reportsEachDamage() {
        QFETCH(Case, c);
        QFETCH(bool, json);
        auto v = makeVault();
        // The damage is done before either program starts, and the vault's own database connection
        // stays open for the lookups below.
        c.damage(*v);
        QStringList args{"--verify", "--megakey", v->vault.megakeyPath};
        if (json) args << "--json";
        // Both programs run the same check: they print the same report.
        const Run run = runArkwell(v->vault.dir, args);
        const Run server = runArkwell(v->vault.dir, args, e2e::kArkwellServer);
        QCOMPARE(server.exitCode, run.exitCode);
        QCOMPARE(server.out, run.out);
        QCOMPARE(server.err, run.err);
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
        QCOMPARE(run.exitCode, c.kind.isEmpty() ? 0 : 1);

        // For the clean vault and the strays this picks the small file, but the id then goes
        // unused.
        const std::int64_t id = c.largeEntry ? v->large : v->small;
        // Read after the damage, which is fine because no case changes a stored name or removes a
        // catalogue row.
        const QString stored = QString::fromStdString(v->storedName(id));
        if (!json) {
            const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
            if (c.kind.isEmpty()) {
                QCOMPARE(lines, (QStringList{"No problems found in 2 files.",
                                             "Audit trail: intact, 0 rows."}));
                return;
            }
            // One line for the problem, then the summary and the audit trail.
            QCOMPARE(lines.size(), 3);
            QCOMPARE(lines[1], QStringLiteral("1 problem found in 2 files."));
            QCOMPARE(lines[2], QStringLiteral("Audit trail: intact, 0 rows."));
            // For an entry 2 stored as enc_2.dat, the missing case builds "missing: entry 2,
            // enc_2.dat (notes.txt)"; a stray gives "stray file: enc_99.dat.tmp".
            QString expected = c.kind + ": ";
            if (c.strayName.isEmpty()) {
                expected += QStringLiteral("entry %1, %2").arg(id).arg(stored);
                if (!c.clearName.isEmpty()) expected += " (" + c.clearName + ")";
            } else {
                expected += c.strayName;
            }
            // The line may end here or go on with ": " and a detail. Asking for that separator
            // keeps a longer name from passing as the expected one.
            QVERIFY2(lines[0] == expected || lines[0].startsWith(expected + ": "),
                     qPrintable(lines[0]));
            return;
        }

        QJsonParseError error;
        // The whole output is parsed, so any text printed beside the JSON fails the next check.
        const QJsonObject report = QJsonDocument::fromJson(run.out.toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(report["files_checked"].toInt(), 2);
        const QJsonArray problems = report["problems"].toArray();
        QCOMPARE(report["problem_count"].toInt(), problems.size());
        QCOMPARE(report["audit_chain"].toObject()["intact"].toBool(), true);
        if (c.kind.isEmpty()) {
            QVERIFY(problems.isEmpty());
            // Kinds without a problem are left out of counts rather than listed as 0.
            QVERIFY(report["counts"].toObject().isEmpty());
            return;
        }
        QCOMPARE(problems.size(), 1);
        QCOMPARE(report["counts"].toObject()[c.kind].toInt(), 1);
        const QJsonObject problem = problems[0].toObject();
        QCOMPARE(problem["kind"].toString(), c.kind);
        if (!c.strayName.isEmpty()) {
            QCOMPARE(problem["file_name"].toString(), c.strayName);
            // A stray has no catalogue entry, hence no id to report.
            QVERIFY(!problem.contains("id"));
            return;
        }
        QCOMPARE(problem["id"].toInteger(), id);
        QCOMPARE(problem["stored_name"].toString(), stored);
        if (c.clearName.isEmpty()) {
            // The key must be there with a null value: a missing key would read as undefined, for
            // which isNull() is false.
            QVERIFY(problem["clear_name"].isNull());
        } else {
            QCOMPARE(problem["clear_name"].toString(), c.clearName);
        }
    }

    // KEY and WRONG stand for paths that exist only once the test has made its vault; the test
    // puts them in. Six rows run for each server program, and two more cover -headless, which only
    // arkwell knows.
    void refusesWhatCannotBeChecked_data() {
        QTest::addColumn<const e2e::ServerProgram*>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("inVault");
        QTest::addColumn<QString>("why");
        for (const e2e::ServerProgram* program : e2e::kServerPrograms) {
            const auto row = [program](const char* name, QStringList args, bool inVault,
                                       QString why) {
                QTest::newRow(qPrintable(program->name + ", " + name))
                    << program << args << inVault << why;
            };
            row("no Megakey", {"--verify"}, true, "-verify needs -megakey");
            row("json alone", {"--json"}, true, "-json goes with -verify");
            row("checkpoint without Megakey",
                {"--verify", "--audit-checkpoint", QString(64, QLatin1Char('a'))}, true,
                "-audit-checkpoint needs -megakey");
            row("unreadable Megakey", {"--verify", "--megakey", "no-such-file.bin"}, true,
                program->name + ": Megakey file no-such-file.bin: No such file or directory\n");
            row("wrong Megakey", {"--verify", "--megakey", "WRONG"}, true, "does not unlock");
            row("no vault here", {"--verify", "--megakey", "KEY"}, false,
                "no vault in this folder");
        }
        QTest::newRow("arkwell, with headless")
            << &e2e::kArkwell << QStringList{"--verify", "--headless", "--megakey", "KEY"} << true
            << "exclude each other";
        QTest::newRow("arkwell-server, -headless is arkwell's")
            << &e2e::kArkwellServer << QStringList{"--verify", "--headless", "--megakey", "KEY"}
            << true << "unknown option: -headless";
    }

    void refusesWhatCannotBeChecked() {
        QFETCH(const e2e::ServerProgram*, program);
        QFETCH(QStringList, args);
        QFETCH(bool, inVault);
        QFETCH(QString, why);
        auto v = makeVault();
        const QString wrongKey = QDir(v->parent.path()).filePath("wrong.bin");
        // A random key of the proper size, so the refusal comes from its not unlocking the vault,
        // not from its length.
        e2e::writeFile(wrongKey, ark::GenerateRandomBytes(ark::kMegakeySize));
        // The anchors restrict the replacement to an argument that is exactly KEY; a path that
        // merely contains these letters is left alone.
        args.replaceInStrings(QRegularExpression("^KEY$"), v->vault.megakeyPath);
        args.replaceInStrings(QRegularExpression("^WRONG$"), wrongKey);
        QTemporaryDir empty;
        const Run run = runArkwell(inVault ? v->vault.dir : empty.path(), args, *program);
        // 2 sets a refused check apart from 1, a check that ran and found something.
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.out.isEmpty());
        QVERIFY2(run.err.contains(why), qPrintable(run.err));
        // Nothing is made where there was no vault.
        QVERIFY(QDir(empty.path()).isEmpty());
    }

    // The check only reads, under a shared storage lock: a server on the same vault goes on.
    void runsBesideAHeadlessServer() {
        auto v = makeVault();
        e2e::Headless server(v->vault.dir, {"--megakey", v->vault.megakeyPath, "--http", "0",
                                            "--tcp", QString::number(e2e::freePort())});
        // Waiting for this line makes sure the server has come up this far before the check starts
        // beside it.
        QVERIFY2(server.waitForOutput(QRegularExpression("TCP TUNNEL KEY")).hasMatch(),
                 qPrintable(server.out));
        const Run run = runArkwell(v->vault.dir, {"--verify", "--megakey", v->vault.megakeyPath});
        // Only the start is compared, since the number of audit rows depends on what the server
        // has logged by now.
        QVERIFY2(run.out.startsWith(
                     QStringLiteral("No problems found in 2 files.\nAudit trail: intact, ")),
                 qPrintable(run.out));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(server.process.state(), QProcess::Running);
    }

    // Someone with the database file but not the key removes the newest rows' tags and rewrites
    // the rows: the next server start reports them and chains past them, and the check names
    // them from then on.
    void rowsRewrittenWithoutTheKeyStayABreakAfterTheNextUnlock() {
        auto v = makeVault();
        ark::AuditWriter& writer = v->vault.db->Audit();
        // The key has to be set before the rows are logged, or they would get no tags to remove.
        writer.setChainKey(v->vault.keys->auditKey());
        for (const char* file : {"file 1", "file 2", "file 3"})
            v->vault.db->LogAction("DECRYPT", file, "vera");
        // The rows must be in the database before the key is dropped and the second connection
        // edits them.
        QVERIFY(writer.flush());
        writer.dropChainKey();
        // Row 1 keeps its tag; rows 2 and 3 lose theirs and get new contents.
        execute(*v,
                "DELETE FROM audit_chain WHERE audit_id >= 2; UPDATE audit_log SET action = "
                "'LOGIN_FAIL', details = 'Failed login', actor = 'boss' WHERE id >= 2");

        e2e::Headless server(v->vault.dir, {"--megakey", v->vault.megakeyPath, "--http", "0",
                                            "--tcp", QString::number(e2e::freePort())});
        QVERIFY2(server
                     .waitForOutput(QRegularExpression(
                         "Audit log: 2 rows from row 2 on carry no tag and were not written by "
                         "this program .*; they stay unchained, and the audit trail shows a break "
                         "at row 2\\.\n"))
                     .hasMatch(),
                 qPrintable(server.out));
        // The server must have ended before the check, so that its own chained rows are in place
        // and nothing more is added.
        QCOMPARE(::kill(server.pid(), SIGTERM), 0);
        QVERIFY2(server.finish(), qPrintable(server.out));

        const Run run = runArkwell(v->vault.dir, {"--verify", "--megakey", v->vault.megakeyPath});
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
        QCOMPARE(run.out.split('\n', Qt::SkipEmptyParts),
                 (QStringList{"No problems found in 2 files.",
                              "Audit trail: broken, rows 2 to 3 have no tags and a later row is "
                              "chained past them (written or rewritten without the key)."}));
        // The files are sound here: a broken audit trail alone is enough for exit code 1.
        QCOMPARE(run.exitCode, 1);
    }

    void isListedInTheHelp() {
        const Run run = runArkwell(QDir::tempPath(), {"--help"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.out.contains("-verify"));
        QVERIFY(run.out.contains("-json"));
    }
};

// The include below is needed because the Q_OBJECT class is defined in this source file, not in a
// header.
ARK_QTEST_GUILESS_MAIN(VerifyCommandTest)
#include "verify_command_test.moc"
