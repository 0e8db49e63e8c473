/*
 * Mounts a vault with the real arkwell process and the kernel's FUSE, then checks what the mount
 * point shows, how the mount ends and what the audit log says. initTestCase makes the served
 * vault, the user alice, report.txt and the mount point once, and the tests share them. A test
 * that needs a working mount calls startMount, then waitUntilReady, and ends the process itself.
 * QtTest runs the slots in the order they are declared, and the first test relies on it: it
 * expects exactly one MOUNT row in the log.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "../support/kernel_fuse.h"
#include "core/files/file_import.h"
#include "qtest_suite.h"
#include "tunnel_upload.h"

namespace {

bool isMountPoint(const QString& folder) {
    return ark::testing::isMountPoint(folder.toStdString());
}

// Unmounts folder lazily when it goes, so that no failed test leaves a mount behind; declared
// before the program it guards, it goes after it.
class UnmountWhenDone {
  public:
    explicit UnmountWhenDone(QString folder) : folder_(std::move(folder)) {}
    // After a test that ended its mount properly the folder is no longer a mount point, and
    // nothing is done. A destructor cannot return a failure, so a failed unmount is only logged.
    ~UnmountWhenDone() {
        if (!isMountPoint(folder_)) return;
        if (!ark::testing::unmountLazily(folder_.toStdString())) {
            qWarning("fusermount3 -u -z %s failed", qPrintable(folder_));
        }
    }
    // A copy would try to unmount the same folder a second time.
    UnmountWhenDone(const UnmountWhenDone&) = delete;
    UnmountWhenDone& operator=(const UnmountWhenDone&) = delete;

  private:
    QString folder_;
};

// The group captures the path: it takes all it can on the line and gives back just enough for ";
// unmount" to match.
const QRegularExpression kReady(QStringLiteral("Mounted the vault for alice at (.+); unmount"));

}  // namespace

class MountCommandTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Declared after dir and so destroyed before it, while the folder given to serveVault still
    // exists.
    std::optional<e2e::ServedVault> served;
    QString mountPoint;
    // 200003 bytes with a distinct ending, so that a read that stops early loses "end" and the
    // comparison fails.
    const std::string report = std::string(200000, 'r') + "end";

    // arkwell --mount in the vault's folder, the password given on standard input.
    void startMount(e2e::Program& mount, const QString& password = "alice-pass") {
        mount.start({"--mount", mountPoint, "--user", "alice"});
        QVERIFY(mount.process.waitForStarted(e2e::kTimeoutMs));
        // The line break ends the password. QProcess closes the channel only after the buffered
        // bytes are written, so the program reads the password and then the end of input.
        mount.process.write((password + "\n").toUtf8());
        mount.process.closeWriteChannel();
    }

    // Waits for the program's own message, then asks the system whether the folder really is a
    // mount point. If the message does not come, the failure shows both output streams.
    void waitUntilReady(e2e::Program& mount) {
        const auto ready = mount.waitForOutput(kReady);
        QVERIFY2(ready.hasMatch(), qPrintable(mount.out + mount.process.readAllStandardError()));
        QCOMPARE(ready.captured(1), QDir(mountPoint).absolutePath());
        QVERIFY(isMountPoint(mountPoint));
    }

    // Hidden files are listed too, so an unexpected dot file makes an exact comparison fail.
    QStringList shown() const { return QDir(mountPoint).entryList(QDir::Files | QDir::Hidden); }

    // Gives one "actor details" string for each row of the action. A failed read gives an empty
    // list, which fails the callers, since each of them expects at least one row.
    QStringList auditActions(const QString& action) {
        (void)served->vault.db->Audit().flush();
        auto rows = served->vault.db->ReadAuditPage({.filter = {.action = action.toStdString()}});
        QStringList found;
        if (rows) {
            for (const ark::AuditRow& row : *rows) {
                found << QString::fromStdString(row.Actor + " " + row.Details);
            }
        }
        return found;
    }

  private slots:
    void initTestCase() {
        // A skip in initTestCase skips every test of the class, so none of them runs with served
        // still empty.
        if (const std::string why = ark::testing::whyNoKernelFuse(); !why.empty()) {
            QSKIP(qPrintable("NO KERNEL FUSE HERE, the mount is not tested: " +
                             QString::fromStdString(why)));
        }
        served = e2e::serveVault(dir.path());
        QVERIFY(served.has_value());
        QVERIFY(served->vault.db->AddUser("alice", "alice-pass", "viewer", 5, *served->vault.keys));
        const std::string source = dir.filePath("report.txt").toStdString();
        std::ofstream(source, std::ios::binary) << report;
        // The file gets the same level, 5, as alice's account, and the tests expect her to see it.
        QVERIFY(ark::ImportFile(*served->vault.db, *served->vault.keys, source, 5));
        mountPoint = dir.filePath("mnt");
        QVERIFY(QDir().mkpath(mountPoint));
    }

    // A reader that holds a file open does not keep the vault open: its reads fail afterwards.
    void sigtermUnmountsAndLeavesAnEmptyFolder() {
        UnmountWhenDone unmount(mountPoint);
        e2e::Program mount(served->vault.dir, e2e::Display::None);
        startMount(mount);
        waitUntilReady(mount);
        QCOMPARE(shown(), QStringList{"report.txt"});
        QFile file(QDir(mountPoint).filePath("report.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().toStdString(), report);
        // A plain descriptor, kept open across the unmount. pread takes its own offset, so the
        // same read of byte 5 can be repeated later whatever the file position.
        const int held = ::open(qPrintable(QDir(mountPoint).filePath("report.txt")), O_RDONLY);
        QVERIFY(held >= 0);
        char byte = 0;
        QCOMPARE(::pread(held, &byte, 1, 5), ssize_t(1));

        QCOMPARE(::kill(mount.pid(), SIGTERM), 0);
        QVERIFY2(mount.finish(), qPrintable(mount.out));
        QCOMPARE(mount.process.exitCode(), 0);
        QCOMPARE(::pread(held, &byte, 1, 5), ssize_t(-1));
        ::close(held);
        // Checked before the folder's contents: once nothing is mounted, the listing shows the
        // underlying folder and not the vault.
        QVERIFY(!isMountPoint(mountPoint));
        QVERIFY(e2e::holdsNothing(mountPoint));

        // The actor is alice and the details are "at" and the path; auditActions joins the two
        // with a space.
        const QString where = "alice at " + QDir(mountPoint).absolutePath();
        QCOMPARE(auditActions("MOUNT"), QStringList{where});
        QCOMPARE(auditActions("UNMOUNT"), QStringList{where});
        // Opened twice within a minute: one row.
        QCOMPARE(auditActions("MOUNT_OPEN").size(), 1);
    }

    void fusermountUnmountEndsWithStatus0() {
        UnmountWhenDone unmount(mountPoint);
        e2e::Program mount(served->vault.dir, e2e::Display::None);
        startMount(mount);
        waitUntilReady(mount);
        // The quotes keep a path with spaces as one shell word. No signal is sent in this test:
        // the program has to notice the unmount from outside and end by itself.
        const std::string command = "fusermount3 -u '" + mountPoint.toStdString() + "'";
        QCOMPARE(std::system(command.c_str()), 0);
        QVERIFY2(mount.finish(), qPrintable(mount.out));
        QCOMPARE(mount.process.exitCode(), 0);
        QVERIFY(e2e::holdsNothing(mountPoint));
    }

    void tunnelUploadsAndDeletesShowWithoutRemounting() {
        UnmountWhenDone unmount(mountPoint);
        e2e::Program mount(served->vault.dir, e2e::Display::None);
        startMount(mount);
        waitUntilReady(mount);

        // The upload goes to the server process while a separate process holds the mount, so the
        // new file reaches the folder only through the vault they share.
        e2e::Upload upload(served->tunnelPort, served->tunnelKey);
        const std::string content = "uploaded through the tunnel";
        QVERIFY(upload.begin("uploaded.txt", std::int64_t(content.size())));
        QVERIFY(upload.sendChunk(content));
        QCOMPARE(upload.end(), std::string("ok"));
        // The mount picks up the change in its own time, so the listing is polled for up to ten
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(shown().contains("uploaded.txt"), 10000);
        QFile file(QDir(mountPoint).filePath("uploaded.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().toStdString(), content);
        file.close();

        auto files = served->vault.db->GetFiles(10, *served->vault.keys);
        QVERIFY(files && !files->empty());
        // The delete below takes the ID of the first record, so this makes sure that it is the
        // uploaded file and not report.txt.
        QCOMPARE(files->front().OriginalName, std::string("uploaded.txt"));
        QCOMPARE(upload.exchange(ark::deleteFileRequest(files->front().ID)), std::string("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(!shown().contains("uploaded.txt"), 10000);
        QCOMPARE(shown(), QStringList{"report.txt"});

        // SIGINT must end the mount as cleanly as SIGTERM does in the first test.
        QCOMPARE(::kill(mount.pid(), SIGINT), 0);
        QVERIFY2(mount.finish(), qPrintable(mount.out));
        QCOMPARE(mount.process.exitCode(), 0);
    }

    void aWrongPasswordIsStatus1AndMountsNothing() {
        UnmountWhenDone unmount(mountPoint);
        e2e::Program mount(served->vault.dir, e2e::Display::None);
        startMount(mount, "not-her-password");
        QVERIFY(mount.finish());
        QCOMPARE(mount.process.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(mount.process.readAllStandardError()),
                 QStringLiteral("arkwell: wrong user name or password\n"));
        QVERIFY(!mount.out.contains("Mounted"));
        QVERIFY(!isMountPoint(mountPoint));
        // The failed login must be recorded although nothing was mounted.
        QVERIFY(auditActions("LOGIN_FAIL").contains("alice Failed login"));
    }

    void aFolderThatIsNotThereIsStatus1() {
        e2e::Program mount(served->vault.dir, e2e::Display::None);
        // Started by hand because startMount uses the shared mount point. The password is right,
        // so the folder is the only cause of failure.
        mount.start({"--mount", dir.filePath("absent"), "--user", "alice"});
        mount.process.write("alice-pass\n");
        mount.process.closeWriteChannel();
        QVERIFY(mount.finish());
        QCOMPARE(mount.process.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(mount.process.readAllStandardError()),
                 "arkwell: mount point " + dir.filePath("absent") + ": not a folder\n");
    }

    void usageErrorsAreStatus2_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no user") << QStringList{"--mount", "mnt"} << "-mount needs -user";
        QTest::newRow("user alone") << QStringList{"--user", "alice"} << "-user goes with -mount";
        // The mount and user arguments are complete in themselves, so the added option alone makes
        // the command line wrong. The row for the first one is named "with --headless".
        for (const QStringList& other : {QStringList{"--headless"}, QStringList{"--verify"},
                                         QStringList{"--megakey", "key.bin"}}) {
            QTest::newRow(qPrintable("with " + other.front()))
                << QStringList{"--mount", "mnt", "--user", "alice"} + other
                << "-mount goes with none of -headless, -megakey, -verify, -audit-export, "
                   "-backup, -restore";
        }
    }

    void usageErrorsAreStatus2() {
        QFETCH(QStringList, args);
        QFETCH(QString, reason);
        e2e::Program mount(served->vault.dir, e2e::Display::None);
        QVERIFY(mount.run(args));
        QCOMPARE(mount.process.exitCode(), 2);
        const QString errors = QString::fromUtf8(mount.process.readAllStandardError());
        // Only the first line is the reason; the usage text follows it, and the next check finds
        // the entry for -mount there.
        QCOMPARE(errors.section('\n', 0, 0), reason);
        QVERIFY(errors.contains("-mount string"));
    }
};

// The test class is defined in this source file, so the output of moc is included after it.
ARK_QTEST_GUILESS_MAIN(MountCommandTest)
#include "mount_command_test.moc"
