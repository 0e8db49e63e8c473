/*
 * Starts the built desktop, server and client programs as child processes and checks what their
 * command lines yield: exit code, the text on both output streams and what is left in the working
 * directory. The tests are table-driven: Qt Test calls a slot ending in _data first to fill the
 * table, then the slot of the same name once for each row, which reads its columns with QFETCH. A
 * run gets a fresh temporary folder and a process object of its own, so rows share nothing but the
 * constant usage texts below. Exit code 2 stands for refused options, 1 for storage that could not
 * be set up, and 0 for help, version and a shutdown by signal.
 */
#include <signal.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "arkwell_processes.h"
#include "qtest_suite.h"

namespace {

using e2e::kTimeoutMs;

// Compared with the program's output as one whole string, so wording, order, spacing and defaults
// all count. The rows below derive their expectations by replacing phrases of this text; a replace
// that finds nothing changes nothing, so after rewording a phrase here its replace calls must
// follow or those rows fail.
const QString kUsage = QStringLiteral(
    "Usage of arkwell:\n"
    "  -http int\n"
    "        HTTPS Port (default 8443)\n"
    "  -tcp int\n"
    "        TCP Tunnel Port (default 9000)\n"
    "  -tunnel-tls-only\n"
    "        Refuse plain tunnel connections: serve TLS clients only\n"
    "  -upload-reserve int\n"
    "        MiB of free disk space that tunnel uploads leave in the vault's file system (0: "
    "none) (default 1024)\n"
    "  -headless\n"
    "        Run the server mode without a window, unlocked with -megakey\n"
    "  -megakey string\n"
    "        Megakey file that unlocks the headless server\n"
    "  -verify\n"
    "        Check every file of the vault with -megakey (a backup generation: its manifest "
    "first), print the problems and exit\n"
    "  -json\n"
    "        With -verify: print the report as one JSON object\n"
    "  -audit-checkpoint string\n"
    "        With -verify: an audit checkpoint noted earlier; rows cut after it are reported\n"
    "  -audit-export\n"
    "        Write the audit log as CSV with -megakey, checking its chain, and exit\n"
    "  -since string\n"
    "        With -audit-export: only the rows from this day on (YYYY-MM-DD, UTC)\n"
    "  -backup string\n"
    "        Add a generation of the vault to this backup folder and exit; no -megakey\n"
    "  -keep int\n"
    "        With -backup: remove the oldest generations beyond this many (0: keep all) (default "
    "0)\n"
    "  -restore string\n"
    "        Lay this backup generation out as a vault in -into and exit; no -megakey\n"
    "  -into string\n"
    "        With -restore: the empty or absent folder the vault is restored to\n"
    "  -protect-levels\n"
    "        Seal every file under the keys of its level with -megakey and exit\n"
    "  -reseal\n"
    "        Seal every file of an older key generation anew under the newest one with -megakey "
    "and exit\n"
    "  -lock-after int\n"
    "        Minutes without input before a logged-in session locks (0: never) (default 10)\n"
    "  -mount string\n"
    "        Mount the files of -user at this folder, read-only, and serve it until it is "
    "unmounted; no window\n"
    "  -user string\n"
    "        With -mount: the account, whose password is asked for\n");

// The server's options are arkwell's without -headless, which is its default, -lock-after,
// -mount and -user.
QString serverUsage() {
    // A copy, so the edits below leave kUsage as it is.
    QString usage = kUsage;
    usage.replace(QStringLiteral("Usage of arkwell:"), QStringLiteral("Usage of arkwell-server:"));
    // Both lines of the entry go, with their line ends; leaving one newline behind would break the
    // exact comparison.
    usage.remove(
        QStringLiteral("  -headless\n        Run the server mode without a window, unlocked "
                       "with -megakey\n"));
    // Drops everything from the -lock-after entry to the end, whatever stands there. An option
    // that the server has too must therefore come before -lock-after in kUsage, or it vanishes
    // from this text.
    usage.truncate(usage.indexOf(QStringLiteral("  -lock-after")));
    return usage;
}

// The client's whole option list; its -lock-after entry reads the same as the one in kUsage, so
// the two are changed together.
const QString kClientUsage = QStringLiteral(
    "Usage of client:\n"
    "  -lock-after int\n"
    "        Minutes without input before a logged-in session locks (0: never) (default 10)\n");

using Arkwell = e2e::Program;

}  // namespace

// Qt Test finds the tests through the private slots, so a new test needs no registration beyond
// being declared there.
class ArkwellProcessTest : public QObject {
    Q_OBJECT

  private slots:
    // The expected usage shows the values that were already accepted as the defaults: after "-keep
    // 3" the entry of -keep reads "(default 3)". Rows whose only option is rejected expect the
    // text unchanged. The column names and types must match the QFETCH lines of the test.
    void badOptionsPrintUsageAndExit2_data() {
        QTest::addColumn<QString>("binary");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("usage");
        const QString arkwell = QStringLiteral(ARKWELL_BINARY);
        const QString server = QStringLiteral(ARKWELL_SERVER_BINARY);
        QTest::newRow("unknown option")
            << arkwell << QStringList{"-bogus"} << "unknown option: -bogus" << kUsage;
        // A QGuiApplication would take -platform out of the arguments for itself, so this row
        // holds only if the options are checked before Qt gets to see them.
        QTest::newRow("Qt's own option") << arkwell << QStringList{"-platform", "offscreen"}
                                         << "unknown option: -platform" << kUsage;
        // Given with two dashes, reported with one: the message uses the option's plain name,
        // however it was typed.
        QTest::newRow("word for a port")
            << arkwell << QStringList{"--tcp", "abc"}
            << "invalid value \"abc\" for option -tcp: not an integer" << kUsage;
        QTest::newRow("missing value")
            << arkwell << QStringList{"-http"} << "option needs a value: -http" << kUsage;
        // The "-5" counts as the value of -lock-after although it starts with a dash, so the
        // complaint is about its range and not about an unknown option.
        QTest::newRow("negative lock time")
            << arkwell << QStringList{"-lock-after", "-5"}
            << "invalid value \"-5\" for option -lock-after: below 0" << kUsage;
        QTest::newRow("arkwell-server, unknown option")
            << server << QStringList{"-bogus"} << "unknown option: -bogus" << serverUsage();
        QTest::newRow("arkwell-server, word for a port")
            << server << QStringList{"--tcp", "abc"}
            << "invalid value \"abc\" for option -tcp: not an integer" << serverUsage();
        QTest::newRow("arkwell-server, missing value")
            << server << QStringList{"-http"} << "option needs a value: -http" << serverUsage();
        // Matches the cut in serverUsage: what the server does not list it must not accept either.
        QTest::newRow("arkwell-server, a desktop option")
            << server << QStringList{"-lock-after", "5"} << "unknown option: -lock-after"
            << serverUsage();
        // The replace would change each "(default 0)" in the text, but only the entry of -keep has
        // it; "(default 10)" and "(default 1024)" do not match because of the closing bracket.
        QTest::newRow("keep without a backup")
            << server << QStringList{"-keep", "3"} << "-keep goes with -backup"
            << serverUsage().replace("(default 0)", "(default 3)");
        // All the options are well formed here, so parsing ends before the conflict is found and
        // three entries show their new values. A switch such as -verify shows "(default true)",
        // without quotes, while text values are quoted.
        QTest::newRow("backup and verify")
            << arkwell << QStringList{"-backup", "b", "-verify", "-megakey", "k"}
            << "-backup goes with none of -verify, -audit-export, -headless"
            << QString(kUsage)
                   .replace("backup folder and exit; no -megakey\n",
                            "backup folder and exit; no -megakey (default \"b\")\n")
                   .replace("headless server\n", "headless server (default \"k\")\n")
                   .replace("problems and exit\n", "problems and exit (default true)\n");
        // The folder "g" need not exist: the missing -into is expected to be reported before
        // anything is read from it.
        QTest::newRow("restore without a folder")
            << server << QStringList{"-restore", "g"} << "-restore needs -into"
            << serverUsage().replace("in -into and exit; no -megakey\n",
                                     "in -into and exit; no -megakey (default \"g\")\n");
        QTest::newRow("into without a restore")
            << arkwell << QStringList{"-into", "v"} << "-into goes with -restore"
            << QString(kUsage).replace("is restored to\n", "is restored to (default \"v\")\n");
        // Parsing stops at the bad value: "b" was accepted before it and is shown, while -keep
        // still shows 0.
        QTest::newRow("negative keep")
            << server << QStringList{"-backup", "b", "-keep", "-1"}
            << "invalid value \"-1\" for option -keep: below 0"
            << serverUsage().replace("backup folder and exit; no -megakey\n",
                                     "backup folder and exit; no -megakey (default \"b\")\n");
        QTest::newRow("protect levels without a Megakey")
            << arkwell << QStringList{"-protect-levels"} << "-protect-levels needs -megakey"
            << QString(kUsage).replace("its level with -megakey and exit\n",
                                       "its level with -megakey and exit (default true)\n");
        // The message names the full list of options that -protect-levels excludes, not just the
        // -verify given here.
        QTest::newRow("protect levels and verify")
            << server << QStringList{"-protect-levels", "-verify", "-megakey", "k"}
            << "-protect-levels goes with none of -verify, -audit-export, -backup, -restore, "
               "-reseal, -headless"
            << serverUsage()
                   .replace("its level with -megakey and exit\n",
                            "its level with -megakey and exit (default true)\n")
                   .replace("headless server\n", "headless server (default \"k\")\n")
                   .replace("problems and exit\n", "problems and exit (default true)\n");
        QTest::newRow("reseal without a Megakey")
            << arkwell << QStringList{"-reseal"} << "-reseal needs -megakey"
            << QString(kUsage).replace("newest one with -megakey and exit\n",
                                       "newest one with -megakey and exit (default true)\n");
        // The message for -backup, in the row "backup and verify", does not list -reseal, so this
        // conflict has to be reported from the side of -reseal.
        QTest::newRow("reseal and backup")
            << server << QStringList{"-reseal", "-backup", "b", "-megakey", "k"}
            << "-reseal goes with none of -verify, -audit-export, -backup, -restore, -headless"
            << serverUsage()
                   .replace("newest one with -megakey and exit\n",
                            "newest one with -megakey and exit (default true)\n")
                   .replace("headless server\n", "headless server (default \"k\")\n")
                   .replace("backup folder and exit; no -megakey\n",
                            "backup folder and exit; no -megakey (default \"b\")\n");
        // Without arguments the server is refused for its missing Megakey, whereas arkwell goes on
        // to open its storage, as storageThatCannotBeMadeExits1 relies on.
        QTest::newRow("arkwell-server, no Megakey")
            << server << QStringList{} << "the server needs -megakey" << serverUsage();
    }

    void badOptionsPrintUsageAndExit2() {
        QFETCH(QString, binary);
        QFETCH(QStringList, args);
        QFETCH(QString, reason);
        QFETCH(QString, usage);
        QTemporaryDir dir;
        // Without a display a program that made its QGuiApplication before checking the options
        // would fail in another way than with exit code 2.
        e2e::Program arkwell(dir.path(), e2e::Display::None, binary);
        QVERIFY(arkwell.run(args));
        // Checked before the exit code, which means something only if the process was not ended by
        // a signal.
        QCOMPARE(arkwell.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(arkwell.process.exitCode(), 2);
        // The whole stream is compared, so an extra warning line, from Qt or the program, fails
        // the row. The reason comes first, then the usage.
        QCOMPARE(QString::fromUtf8(arkwell.process.readAllStandardError()), reason + "\n" + usage);
        QVERIFY(arkwell.process.readAllStandardOutput().isEmpty());
        // Refused options must leave no trace: the storage folder may be created only after the
        // command line has been accepted.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("secure_storage"))));
    }

    void helpAndVersionNeedNoDisplay_data() {
        QTest::addColumn<QString>("binary");
        QTest::addColumn<QString>("arg");
        QTest::addColumn<QString>("output");
        const QString arkwell = QStringLiteral(ARKWELL_BINARY);
        const QString client = QStringLiteral(CLIENT_BINARY);
        // PROJECT_VERSION is a string literal macro, joined with the newline by the preprocessor's
        // literal concatenation.
        const QString release = QStringLiteral(PROJECT_VERSION "\n");
        QTest::newRow("arkwell -h") << arkwell << "-h" << kUsage;
        QTest::newRow("arkwell --help") << arkwell << "--help" << kUsage;
        QTest::newRow("arkwell --version") << arkwell << "--version"
                                           << "arkwell " + release;
        QTest::newRow("arkwell -version") << arkwell << "-version"
                                          << "arkwell " + release;
        const QString server = QStringLiteral(ARKWELL_SERVER_BINARY);
        QTest::newRow("arkwell-server -h") << server << "-h" << serverUsage();
        QTest::newRow("arkwell-server --help") << server << "--help" << serverUsage();
        QTest::newRow("arkwell-server --version") << server << "--version"
                                                  << "arkwell-server " + release;
        QTest::newRow("client -h") << client << "-h" << kClientUsage;
        QTest::newRow("client --help") << client << "--help" << kClientUsage;
        // The version line says "arkwell-client" while the usage text calls the same program
        // "client"; both spellings are pinned.
        QTest::newRow("client --version") << client << "--version"
                                          << "arkwell-client " + release;
    }

    // Run where there is no display and no platform is named: a QApplication made first would
    // abort. Nothing is made in the working directory.
    void helpAndVersionNeedNoDisplay() {
        QFETCH(QString, binary);
        QFETCH(QString, arg);
        QFETCH(QString, output);
        QTemporaryDir dir;
        e2e::Program program(dir.path(), e2e::Display::None, binary);
        QVERIFY(program.run({arg}));
        QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
        // Compared before the exit code, so that a failing program's own message shows up in the
        // test log.
        QCOMPARE(QString::fromUtf8(program.process.readAllStandardError()), QString());
        QCOMPARE(program.process.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(program.process.readAllStandardOutput()), output);
        QVERIFY(e2e::holdsNothing(dir.path()));
    }

    // A plain file takes the name of the storage folder, so the folder cannot be created there and
    // the start has to fail.
    void storageThatCannotBeMadeExits1() {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("secure_storage")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        // The default display is Qt's offscreen platform, which lets the desktop program run
        // without options and get as far as its storage.
        Arkwell arkwell(dir.path());
        QVERIFY(arkwell.run({}));
        QCOMPARE(arkwell.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(arkwell.process.exitCode(), 1);
        // Qt may add its own warnings; the vault's line is the last one and stands alone.
        const QStringList lines = QString::fromUtf8(arkwell.process.readAllStandardError())
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Must come before lines.last(), which may not be called on an empty list.
        QVERIFY(!lines.isEmpty());
        // Matches for instance "2026/01/31 08:00:00 DB init failed:" with the cause right behind
        // the colon; the \S rejects a space there and an empty cause alike.
        static const QRegularExpression line(
            QStringLiteral("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} DB init failed:\\S.*$"));
        QVERIFY2(line.match(lines.last()).hasMatch(), qPrintable(lines.last()));
    }

    void shutdownSignalsExit0_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }

    // Sends a real signal to a running program and expects an orderly end. The signal must not go
    // out too early: under its default action it would end the process, which QProcess reports as
    // CrashExit.
    void shutdownSignalsExit0() {
        QFETCH(int, signal);
        QTemporaryDir dir;
        Arkwell arkwell(dir.path());
        // Port 0 asks for any free port, so the test does not collide with other servers on the
        // machine. The two options also cover both spellings, with "=" and with the value as the
        // next argument.
        arkwell.process.start(QStringLiteral(ARKWELL_BINARY), {"--http=0", "--tcp", "0"});
        QVERIFY(arkwell.process.waitForStarted(kTimeoutMs));
        // The database is opened after the signals are routed to the shutdown task.
        const QString db = dir.filePath(QStringLiteral("secure_storage/vault_metadata.db"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(db), kTimeoutMs);
        // The file alone does not show that the program is still alive; if it had already ended by
        // itself, the signal would test nothing.
        QCOMPARE(arkwell.process.state(), QProcess::Running);

        // The :: picks the system call, and 0 means that the signal was sent, not that it has been
        // handled; the wait below covers that.
        QCOMPARE(::kill(static_cast<pid_t>(arkwell.process.processId()), signal), 0);
        QVERIFY(arkwell.process.waitForFinished(kTimeoutMs));
        QCOMPARE(arkwell.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(arkwell.process.exitCode(), 0);
        // An exit code of 0 is not enough: the run must also have had its storage, or the shutdown
        // of a failed start would be measured.
        QVERIFY(!arkwell.process.readAllStandardError().contains("DB init failed"));
    }
};

ARK_QTEST_GUILESS_MAIN(ArkwellProcessTest)
#include "arkwell_process_test.moc"
