#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "qtest_suite.h"
#include "arkwell/start/megakey_file.h"
#include "core/crypto/crypto.h"
#include "core/catalogue/database.h"

namespace {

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
        const mode_t oldMask = ::umask(0);
        const auto saved = arkwell::writeMegakeyFile(path.toStdString(), key);
        ::umask(oldMask);
        QVERIFY(saved.has_value());
        QCOMPARE(permissions(path), mode_t(0600));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QCOMPARE(content.size(), qsizetype(ark::kMegakeySize));
        QVERIFY(std::equal(key.begin(), key.end(), content.begin(), content.end(),
                           [](std::uint8_t a, char b) { return a == std::uint8_t(b); }));
    }

    void replacesAnExistingFileAndNarrowsItsMode() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("old.bin"));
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
        const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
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
};

ARK_QTEST_APPLESS_MAIN(MegakeyFileTest)
#include "megakey_file_test.moc"
