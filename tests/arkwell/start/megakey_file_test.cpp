/*
 * Checks, against real files in temporary folders, that a Megakey is written with owner-only
 * permissions and that path containment is judged on where links lead. The writing tests call
 * writeMegakeyFile and then look at the disk for mode, size, content or absence, besides the
 * returned result. The containment tests ask liesWithin about paths in a small tree of folders and
 * links. Two tests change process-wide state, the umask and the file size limit, and put it back
 * before their first check on the result, since a failed QVERIFY returns from the test at once.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "arkwell/start/megakey_file.h"
#include "core/catalogue/database.h"
#include "core/crypto/crypto.h"
#include "qtest_suite.h"

namespace {

// Gives the permission bits with setuid, setgid and sticky, the file type masked off: a regular
// file's 0100600 becomes 0600. A failed stat gives 0, which no comparison with 0600 accepts.
mode_t permissions(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

void writeBytes(const QString& path, qsizetype size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    file.write(QByteArray(size, 'x'));
}

}  // namespace

class MegakeyFileTest : public QObject {
    Q_OBJECT

  private slots:
    void writesOwnerOnlyWhateverTheUmask() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("megakey.bin"));
        const auto key = ark::GenerateSecretBytes(ark::kMegakeySize);
        // With nothing masked, the file gets exactly the mode asked for at creation: 0666 would
        // stay 0666 here, whereas a mask of 077 would turn it into 0600 and hide the mistake.
        const mode_t oldMask = ::umask(0);
        const auto saved = arkwell::writeMegakeyFile(path.toStdString(), key);
        ::umask(oldMask);
        QVERIFY(saved.has_value());
        QCOMPARE(permissions(path), mode_t(0600));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QCOMPARE(content.size(), qsizetype(ark::kMegakeySize));
        // The four-iterator form also compares lengths. The cast matters where char is signed:
        // byte 0xFF is then -1 and would not equal 255.
        QVERIFY(std::equal(key.begin(), key.end(), content.begin(), content.end(),
                           [](std::uint8_t a, char b) { return a == std::uint8_t(b); }));
    }

    void replacesAnExistingFileAndNarrowsItsMode() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("old.bin"));
        // Old content longer than the key, so a write without truncation would leave a tail that
        // the size check sees.
        writeBytes(path, 3 * 1024 * 1024);
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        const auto key = ark::GenerateSecretBytes(ark::kMegakeySize);
        QVERIFY(arkwell::writeMegakeyFile(path.toStdString(), key).has_value());
        QCOMPARE(permissions(path), mode_t(0600));
        QCOMPARE(QFileInfo(path).size(), qint64(ark::kMegakeySize));
    }

    void missingFolderIsAnErrorAndCreatesNothing() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("missing/megakey.bin"));
        const auto saved = arkwell::writeMegakeyFile(path.toStdString(), ark::Bytes(16));
        QVERIFY(!saved.has_value());
        QVERIFY(saved.error().message.find("No such file or directory") != std::string::npos);
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
    }

    // A file size limit makes the write stop part way, as a full disk would.
    void shortWriteRemovesThePartialFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("megakey.bin"));
        rlimit old{};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &old) == 0);
        // Passing the limit raises SIGXFSZ, which ends the process by default; once ignored, the
        // write call reports an error instead.
        const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        // Only the soft limit drops, so the process may raise it again afterwards without
        // privileges.
        small.rlim_cur = 4096;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        const auto saved = arkwell::writeMegakeyFile(path.toStdString(),
                                                     ark::GenerateSecretBytes(ark::kMegakeySize));
        ::setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, oldHandler);

        QVERIFY(!saved.has_value());
        QVERIFY(saved.error().message.find("write") != std::string::npos);
        QVERIFY(!QFileInfo::exists(path));
    }

    // Paths below a temporary folder holding vault/secure_storage, vault2/, outside/ and links.
    void liesWithinFollowsLinks_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("within");
        QTest::newRow("in the folder") << QStringLiteral("vault/key.bin") << true;
        QTest::newRow("in a subfolder") << QStringLiteral("vault/secure_storage/key.bin") << true;
        QTest::newRow("the folder itself") << QStringLiteral("vault") << true;
        // Comparing path strings would accept this one, as "vault2" starts with "vault".
        QTest::newRow("a folder of the same start") << QStringLiteral("vault2/key.bin") << false;
        QTest::newRow("climbing out") << QStringLiteral("vault/../outside/key.bin") << false;
        QTest::newRow("climbing back in") << QStringLiteral("outside/../vault/key.bin") << true;
        QTest::newRow("a link to the folder") << QStringLiteral("outside/to-vault/key.bin") << true;
        // The target vault/new.bin is not created, so the link has to be followed although nothing
        // exists at its end.
        QTest::newRow("a dangling link into the folder")
            << QStringLiteral("outside/dangling") << true;
        QTest::newRow("a link out of the folder")
            << QStringLiteral("vault/to-outside/key.bin") << false;
        QTest::newRow("a missing folder outside")
            << QStringLiteral("outside/none/key.bin") << false;
    }

    void liesWithinFollowsLinks() {
        QFETCH(QString, file);
        QFETCH(bool, within);
        QTemporaryDir root;
        QDir dir(root.path());
        QVERIFY(dir.mkpath(QStringLiteral("vault/secure_storage")));
        QVERIFY(dir.mkpath(QStringLiteral("vault2")));
        QVERIFY(dir.mkpath(QStringLiteral("outside")));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("vault")),
                            dir.filePath(QStringLiteral("outside/to-vault"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("vault/new.bin")),
                            dir.filePath(QStringLiteral("outside/dangling"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside")),
                            dir.filePath(QStringLiteral("vault/to-outside"))));
        const std::filesystem::path base = root.path().toStdString();
        QCOMPARE(arkwell::liesWithin(base / file.toStdString(), base / "vault"), within);
    }

    // The vault's folder as the program has it, relative to the working directory.
    void liesWithinTakesRelativePaths() {
        QVERIFY(arkwell::liesWithin("key.bin", "."));
        // An absolute file against a relative folder: they can match only once both refer to the
        // same root.
        QVERIFY(arkwell::liesWithin(std::filesystem::current_path() / "key.bin", "."));
        QVERIFY(!arkwell::liesWithin("../key.bin", "."));
    }
};

ARK_QTEST_APPLESS_MAIN(MegakeyFileTest)
#include "megakey_file_test.moc"
