/*
 * Starts each server program with a Megakey argument that cannot be used, or with none at all, and
 * checks the exit status, both output streams and the working folder. Each test has a _data
 * function that fills a table; QtTest runs the test once per row and QFETCH reads that row's
 * columns. The rows carry pointers to ServerProgram, so one test body serves different binaries.
 * Temporary folders are made anew for each row, so no row sees what another left.
 */
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "arkwell_processes.h"
#include "qtest_suite.h"

using e2e::ServerProgram;

namespace {

// Any name other than the two tested here gives --audit-export, so a new entry in the table of
// commands needs its own branch.
QStringList vaultCommand(const ServerProgram& program, const QString& name) {
    if (name == "headless") return program.serve + QStringList{"--http", "0", "--tcp", "0"};
    if (name == "verify") return {"--verify"};
    return {"--audit-export"};
}

}  // namespace

// A Megakey named on the command line that cannot be used is reported with its path, and the
// working directory is left as it was: no vault is made for a key that was never read.
class MegakeyArgumentTest : public QObject {
    Q_OBJECT

  private slots:
    void unusableKeyLeavesAnEmptyFolderEmpty_data() {
        QTest::addColumn<const ServerProgram*>("program");
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("key");  // under the folder of keys; "" is that folder itself
        QTest::addColumn<QString>("reason");
        const struct {
            const char* name;
            int exitCode;
        } commands[] = {{"headless", 1}, {"verify", 2}, {"audit-export", 2}};
        // Each reason is compared as a prefix. For a folder it stops before the number, because
        // the size reported for a folder depends on the file system.
        const struct {
            const char* name;
            const char* key;
            const char* reason;
        } keys[] = {
            {"missing", "absent.bin", "No such file or directory"},
            {"in a missing folder", "nowhere/key.bin", "No such file or directory"},
            {"empty", "empty.bin", "Invalid File Size. Got 0 bytes, need 1048576."},
            {"a folder", "", "Invalid File Size. Got "},
        };
        // Three commands times four keys give twelve rows for each program.
        for (const ServerProgram* program : e2e::kServerPrograms) {
            for (const auto& command : commands) {
                for (const auto& key : keys) {
                    QTest::newRow(qPrintable(
                        QStringLiteral("%1, %2, %3").arg(program->name, command.name, key.name)))
                        << program << command.name << command.exitCode << key.key << key.reason;
                }
            }
        }
    }

    void unusableKeyLeavesAnEmptyFolderEmpty() {
        QFETCH(const ServerProgram*, program);
        QFETCH(QString, command);
        QFETCH(int, exitCode);
        QFETCH(QString, key);
        QFETCH(QString, reason);
        // Two folders, so that empty.bin does not count as something left in the working folder.
        QTemporaryDir keys, work;
        e2e::writeFile(keys.filePath(QStringLiteral("empty.bin")), {});
        const QString path = key.isEmpty() ? keys.path() : keys.filePath(key);

        e2e::Program run(work.path(), e2e::Display::None, program->binary);
        QVERIFY(run.run(vaultCommand(*program, command) + QStringList{"--megakey", path}));
        // The exit code means something only after a normal exit, so this comes first.
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        const QString errors = QString::fromUtf8(run.process.readAllStandardError());
        QVERIFY2(errors.startsWith(program->name + ": Megakey file " + path + ": " + reason),
                 qPrintable(errors));
        // One line break means the message stands alone, with no usage text after it.
        QCOMPARE(errors.count('\n'), 1);
        QCOMPARE(run.process.exitCode(), exitCode);
        QVERIFY(run.process.readAllStandardOutput().isEmpty());
        QVERIFY(e2e::holdsNothing(work.path()));
    }

    void serverWithoutAKeyIsAUsageError_data() {
        QTest::addColumn<const ServerProgram*>("program");
        QTest::addColumn<QString>("error");
        QTest::newRow("arkwell --headless") << &e2e::kArkwell << "-headless needs -megakey";
        QTest::newRow("arkwell-server") << &e2e::kArkwellServer << "the server needs -megakey";
    }

    void serverWithoutAKeyIsAUsageError() {
        QFETCH(const ServerProgram*, program);
        QFETCH(QString, error);
        QTemporaryDir work;
        e2e::Program run(work.path(), e2e::Display::None, program->binary);
        QVERIFY(run.run(program->serve));
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process.exitCode(), 2);
        const QString errors = QString::fromUtf8(run.process.readAllStandardError());
        // Here the usage text follows the error, so only the start is compared.
        QVERIFY2(errors.startsWith(error + "\nUsage of " + program->name + ":\n"),
                 qPrintable(errors));
        QVERIFY(e2e::holdsNothing(work.path()));
    }
};

ARK_QTEST_GUILESS_MAIN(MegakeyArgumentTest)
#include "megakey_argument_test.moc"
