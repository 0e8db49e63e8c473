/*
 * Mounts a vault as a folder through the dashboard's toolbar and looks at it as another program
 * would, with plain file reads and the system's view of mount points. init() gives each case its
 * own home and an empty folder to mount on; a case logs in, answers the folder picker and waits
 * for the status text. The rest is about when the mount has to go, above all at the end of a
 * session, and who may ask for one. Where the kernel offers no FUSE, nothing here runs.
 */
#include <fcntl.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <cstdlib>
#include <functional>

#include "arkwell/app/idle_lock.h"
#include "arkwell/commands/shutdown.h"
#include "arkwell/dashboard/dashboard.h"
#include "arkwell/dashboard/vault_mount.h"
#include "kernel_fuse.h"
#include "qtest_suite.h"
#include "test_support.h"

namespace {

bool isMountedAt(const QString& folder) {
    return ark::testing::isMountPoint(folder.toStdString());
}

// How a session ends; each must take the mounted folder with it.
using SessionEnd = std::function<void(VaultSession&)>;

}  // namespace

// Lets QTest carry a SessionEnd in a data column and QFETCH read it back. The macro has to stand
// at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(SessionEnd)

class VaultMountTest : public QObject {
    Q_OBJECT

    VaultSession s;
    QString folder;
    // HOME as it was before the first case, put back by cleanup().
    QByteArray savedHome;

    // alice (viewer, level 5) logged in as a password login leaves the session.
    void logInAlice() {
        QVERIFY(s.vault->db().AddUser("alice", "alice-pass", "viewer", 5, *s.keys));
        auto account = s.vault->db().FindAccount("alice");
        // Two checks: that the lookup itself worked, and that it found an account.
        QVERIFY(account && account->has_value());
        // The credential matters here: theMegakeysAdministratorCannotMount() begins its session
        // with std::nullopt in its place and finds the mount action disabled.
        s.ui->app.BeginSession(s.keys, (*account)->user, (*account)->credential);
        arkwell::ShowDashboard(s.ui->app);
    }

    // Needs a queued picker answer or a folder kept from an earlier mount. It returns once both
    // the status text and the system report the mount.
    void mountThroughTheToolbar() {
        QAction* mount = s.action(QStringLiteral("mountAction"));
        QVERIFY(mount && mount->isEnabled());
        QCOMPARE(mount->text(), QStringLiteral("Mount Vault"));
        mount->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(s.status().contains("Mounted at " + folder), kTaskTimeoutMs);
        QVERIFY(isMountedAt(folder));
    }

    // Lists the folder as it is now: the vault's files while mounted, the bare directory beneath
    // otherwise.
    [[nodiscard]] QStringList shown() const { return filesIn(folder); }

  private slots:
    void initTestCase() {
        // A QSKIP in initTestCase() skips all the cases of the class.
        if (const std::string why = ark::testing::whyNoKernelFuse(); !why.empty()) {
            QSKIP(qPrintable("NO KERNEL FUSE HERE, mounting is not tested: " +
                             QString::fromStdString(why)));
        }
        QStandardPaths::setTestModeEnabled(true);
        // Read here because init() overwrites HOME before each case.
        savedHome = qgetenv("HOME");
    }

    void init() {
        s.open();
        // The proposed ~/Arkwell lands in the test's folder, not in the home of whoever runs it.
        qputenv("HOME", s.vault->path(QStringLiteral("home")).toUtf8());
        QDir().mkpath(s.vault->path(QStringLiteral("home")));
        // The folder picked is kept in the settings. Left over from another case, it would keep
        // the picker from being asked.
        QSettings(QStringLiteral("Corvane"), QStringLiteral("Arkwell"))
            .remove(arkwell::kMountFolderSetting);
        folder = s.vault->path(QStringLiteral("mnt"));
        QDir().mkpath(folder);
    }

    void cleanup() {
        s.close();
        // The session is closed by now, so a mount still there was left behind by the case. A lazy
        // unmount detaches it even while a file in it is open, and the next case starts without
        // it.
        if (isMountedAt(folder)) {
            QWARN("a test left the vault mounted");
            QVERIFY(ark::testing::unmountLazily(folder.toStdString()));
        }
        qputenv("HOME", savedHome);
    }

    void mountsTheAccountsFilesAtTheFolderPickedOnce() {
        s.vault->storeFile(*s.keys, "public.txt", "for everyone", 1);
        s.vault->storeFile(*s.keys, "secret.txt", "above alice", 7);
        logInAlice();
        QAction* open = s.action(QStringLiteral("openMountAction"));
        QVERIFY(open && !open->isEnabled());

        s.ui->picker->answerNext(folder);
        mountThroughTheToolbar();
        QCOMPARE(s.ui->picker->requests(), QStringList{"folder"});
        // The picker opens at the proposed folder, Arkwell under the HOME set by init(), although
        // the test then picks another.
        QCOMPARE(s.ui->picker->starts().front().folder,
                 QDir(s.vault->path(QStringLiteral("home"))).filePath("Arkwell"));
        // alice is at level 5: the file at level 1 shows, and the one at level 7 is not even
        // listed.
        QCOMPARE(shown(), QStringList{"public.txt"});
        QCOMPARE(readFile(folder + "/public.txt"), QByteArray("for everyone"));
        QCOMPARE(s.action(QStringLiteral("mountAction"))->text(), QStringLiteral("Unmount Vault"));
        QVERIFY(s.action(QStringLiteral("openMountAction"))->isEnabled());

        // The same action unmounts while a mount is up, as its changed text says.
        s.action(QStringLiteral("mountAction"))->trigger();
        QVERIFY(!isMountedAt(folder));
        QVERIFY(shown().isEmpty());
        QVERIFY(!s.status().contains("Mounted"));

        // The folder is kept: no dialog the second time.
        mountThroughTheToolbar();
        // Still the one request from the first mount.
        QCOMPARE(s.ui->picker->requests().size(), 1);
        s.action(QStringLiteral("mountAction"))->trigger();

        const QString at = "at " + folder;
        (void)s.vault->db().Audit().flush();
        // The pattern takes both MOUNT and UNMOUNT rows; two rounds give four, in order and each
        // with the folder and the account.
        QCOMPARE(s.vault->auditRows().filter(QRegularExpression("^(UN)?MOUNT\\|")),
                 (QStringList{"MOUNT|" + at + "|alice", "UNMOUNT|" + at + "|alice",
                              "MOUNT|" + at + "|alice", "UNMOUNT|" + at + "|alice"}));
    }

    void theSessionsEndUnmountsAndFailsAFileStillOpen_data() {
        QTest::addColumn<SessionEnd>("end");
        // Each row is a function run on the session, so every way of ending it goes through the
        // same checks.
        QTest::newRow("logout") << SessionEnd([](VaultSession& session) {
            session.action(QStringLiteral("logoutAction"))->trigger();
        });
        QTest::newRow("lock") << SessionEnd([](VaultSession& session) {
            arkwell::lockSession(session.ui->app, QStringLiteral("Locked."));
        });
        // Deleted through the database, not the window; the session ends when the dashboard is
        // next shown.
        QTest::newRow("account deleted elsewhere") << SessionEnd([](VaultSession& session) {
            QVERIFY(session.vault->db().DeleteUser("alice", *session.keys));
            arkwell::ShowDashboard(session.ui->app);
        });
        // Calls what follows the event loop directly, with no real window being closed.
        QTest::newRow("window closed") << SessionEnd(
            [](VaultSession& session) { arkwell::finishAfterEventLoop(session.ui->app); });
    }

    void theSessionsEndUnmountsAndFailsAFileStillOpen() {
        QFETCH(SessionEnd, end);
        s.vault->storeFile(*s.keys, "held.bin", randomBytes(200000), 1);
        logInAlice();
        s.ui->picker->answerNext(folder);
        mountThroughTheToolbar();
        const int held = ::open(qPrintable(folder + "/held.bin"), O_RDONLY | O_CLOEXEC);
        QVERIFY(held >= 0);
        char byte = 0;
        // Reads one byte from the middle of the 200000, to show that the descriptor works before
        // the session ends.
        QCOMPARE(::pread(held, &byte, 1, 100000), ssize_t(1));

        end(s);
        QVERIFY(!s.ui->app.Mounted);
        QVERIFY(!isMountedAt(folder));
        // The descriptor outlives the mount, but a read through it must now fail with -1; a 0
        // would look like the end of the file.
        QCOMPARE(::pread(held, &byte, 1, 0), ssize_t(-1));
        ::close(held);
        QVERIFY(shown().isEmpty());
    }

    void aSecondPressMountsNothingMoreAndACancelMountsNothing() {
        logInAlice();
        QAction* mount = s.action(QStringLiteral("mountAction"));
        mount->trigger();  // the picker, unscripted, is cancelled
        QVERIFY(!s.ui->app.Mounted);
        QVERIFY(s.action(QStringLiteral("mountAction"))->isEnabled());
        // Counts the requests that had no queued answer, here the one just cancelled.
        QCOMPARE(s.ui->picker->unscripted(), 1);

        s.ui->picker->answerNext(folder);
        mount = s.action(QStringLiteral("mountAction"));
        mount->trigger();
        // Pressed again before the first mount is reported. The second press must neither ask for
        // a folder nor start another mount.
        mount->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(s.status().contains("Mounted at " + folder), kTaskTimeoutMs);
        // One request from the cancelled try and one from the first of the two presses.
        QCOMPARE(s.ui->picker->requests().size(), 2);
        s.action(QStringLiteral("mountAction"))->trigger();
        QVERIFY(!isMountedAt(folder));
        (void)s.vault->db().Audit().flush();
        // The pattern is anchored at the start, so the UNMOUNT row is not counted.
        QCOMPARE(s.vault->auditRows().filter(QRegularExpression("^MOUNT\\|")).size(), 1);
    }

    void theMegakeysAdministratorCannotMount() {
        // A session begun with keys but no credential, as no account's password was given. The
        // action stays in view, disabled, and its tooltip says what is needed.
        s.ui->app.BeginSession(s.keys, ark::User{"admin", "admin", 10}, std::nullopt);
        arkwell::ShowDashboard(s.ui->app);
        QAction* mount = s.action(QStringLiteral("mountAction"));
        QVERIFY(mount && !mount->isEnabled());
        QCOMPARE(mount->toolTip(),
                 QStringLiteral("Log in with an account's password to mount the vault"));
    }
};

ARK_QTEST_MAIN(VaultMountTest)
#include "vault_mount_test.moc"
