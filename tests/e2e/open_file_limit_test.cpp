#include <sys/resource.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "arkwell_processes.h"
#include "qtest_suite.h"

namespace {

using e2e::kTimeoutMs;

constexpr rlim_t kLowSoftLimit = 64;

// "soft hard" of the process's open-file limit as the kernel shows it, or "" once it is gone.
QString openFileLimits(pid_t pid) {
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly)) return {};
    const QRegularExpression line(QStringLiteral("^Max open files +(\\S+) +(\\S+) +files"),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromUtf8(limits.readAll()));
    return match.hasMatch() ? match.captured(1) + ' ' + match.captured(2) : QString();
}

// Starts the program with its soft open-file limit lowered and the hard one left as it is.
void startWithLowLimit(e2e::Program& program, const QStringList& args) {
    program.process.setChildProcessModifier([] {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = kLowSoftLimit;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    program.start(args);
}

}  // namespace

// arkwell raises its soft open-file limit to the hard limit at start, in either mode.
class OpenFileLimitTest : public QObject {
    Q_OBJECT

  private slots:
    void raisesTheSoftOpenFileLimitToTheHardLimit_data() {
        QTest::addColumn<bool>("headless");
        QTest::newRow("desktop") << false;
        QTest::newRow("headless") << true;
    }

    void raisesTheSoftOpenFileLimitToTheHardLimit() {
        QFETCH(bool, headless);
        rlimit own{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &own), 0);
        if (own.rlim_max <= kLowSoftLimit)
            QSKIP("the hard open-file limit leaves nothing to raise");
        const QString hard = QString::number(own.rlim_max);
        QTemporaryDir dir;
        auto vault = e2e::makeVault(dir.path());
        QVERIFY(vault);

        // What the lowered limit looks like in a program that keeps it.
        e2e::Program keeper(dir.path(), e2e::Display::Offscreen, QStringLiteral("/bin/sleep"));
        startWithLowLimit(keeper, {QStringLiteral("60")});
        QVERIFY(keeper.process.waitForStarted(kTimeoutMs));
        QCOMPARE(openFileLimits(keeper.pid()), QString::number(kLowSoftLimit) + ' ' + hard);

        e2e::Program arkwell(vault->dir, headless ? e2e::Display::None : e2e::Display::Offscreen);
        const QStringList args = headless ? QStringList{"--headless",
                                                        "--megakey",
                                                        vault->megakeyPath,
                                                        "--http",
                                                        "0",
                                                        "--tcp",
                                                        QString::number(e2e::freePort())}
                                          : QStringList{};
        startWithLowLimit(arkwell, args);
        QVERIFY(arkwell.process.waitForStarted(kTimeoutMs));
        QTRY_COMPARE_WITH_TIMEOUT(openFileLimits(arkwell.pid()), hard + ' ' + hard, kTimeoutMs);
    }
};

ARK_QTEST_GUILESS_MAIN(OpenFileLimitTest)
#include "open_file_limit_test.moc"
