#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "arkwell_processes.h"
#include "qtest_suite.h"

namespace {

QStringList vaultCommand(const QString& name) {
    if (name == "headless") return {"--headless", "--http", "0", "--tcp", "0"};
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
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("key");  // under the folder of keys; "" is that folder itself
        QTest::addColumn<QString>("reason");
        const struct {
            const char* name;
            int exitCode;
        } commands[] = {{"headless", 1}, {"verify", 2}, {"audit-export", 2}};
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
        for (const auto& command : commands) {
            for (const auto& key : keys) {
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(command.name, key.name)))
                    << command.name << command.exitCode << key.key << key.reason;
            }
        }
    }

    void unusableKeyLeavesAnEmptyFolderEmpty() {
        QFETCH(QString, command);
        QFETCH(int, exitCode);
        QFETCH(QString, key);
        QFETCH(QString, reason);
        QTemporaryDir keys, work;
        e2e::writeFile(keys.filePath(QStringLiteral("empty.bin")), {});
        const QString path = key.isEmpty() ? keys.path() : keys.filePath(key);

        e2e::Program arkwell(work.path(), e2e::Display::None);
        QVERIFY(arkwell.run(vaultCommand(command) + QStringList{"--megakey", path}));
        QCOMPARE(arkwell.process.exitStatus(), QProcess::NormalExit);
        const QString errors = QString::fromUtf8(arkwell.process.readAllStandardError());
        QVERIFY2(errors.startsWith("arkwell: Megakey file " + path + ": " + reason),
                 qPrintable(errors));
        QCOMPARE(errors.count('\n'), 1);
        QCOMPARE(arkwell.process.exitCode(), exitCode);
        QVERIFY(arkwell.process.readAllStandardOutput().isEmpty());
        QVERIFY(e2e::holdsNothing(work.path()));
    }

    void headlessWithoutAKeyIsAUsageError() {
        QTemporaryDir work;
        e2e::Program arkwell(work.path(), e2e::Display::None);
        QVERIFY(arkwell.run({"--headless"}));
        QCOMPARE(arkwell.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(arkwell.process.exitCode(), 2);
        QVERIFY(arkwell.process.readAllStandardError().startsWith("-headless needs -megakey\n"));
        QVERIFY(e2e::holdsNothing(work.path()));
    }
};

ARK_QTEST_GUILESS_MAIN(MegakeyArgumentTest)
#include "megakey_argument_test.moc"
