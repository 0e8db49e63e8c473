/*
 * Checks how the text report of a vault check shows control characters in names. Each data row
 * pairs a raw name with the form expected in the report. The test stores a file under the raw
 * name, deletes its container and puts a stray file of that same name in storage, so one name
 * passes through both a "missing" and a "stray file" line.
 */
#include <QTest>
#include <filesystem>
#include <fstream>

#include "core/audit/audit_verify.h"
#include "core/crypto/crypto.h"
#include "core/vault_check.h"
#include "headless/vault_check_text.h"
#include "qtest_suite.h"
#include "test_support.h"

// The report's lines for names that hold control characters: an entry whose clear name has them
// and a stray file named with them, both found in a real vault.
class VaultCheckTextTest : public QObject {
    Q_OBJECT

  private slots:
    void controlCharactersInNamesShowAsQuestionMarks_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("newline") << QByteArray("new\nline.txt") << QByteArray("new?line.txt");
        // Were the newline kept, the rest of this name would stand as a report line of its own and
        // read like a real problem.
        QTest::newRow("forged line") << QByteArray("a\nmissing: entry 9, enc_9.dat (b)")
                                     << QByteArray("a?missing: entry 9, enc_9.dat (b)");
        QTest::newRow("carriage return")
            << QByteArray("over\rwritten.txt") << QByteArray("over?written.txt");
        QTest::newRow("escape") << QByteArray("\x1b[2Jcleared") << QByteArray("?[2Jcleared");
        QTest::newRow("tab") << QByteArray("tab\tbed.txt") << QByteArray("tab?bed.txt");
        QTest::newRow("DEL") << QByteArray("rub\x7fout") << QByteArray("rub?out");
        QTest::newRow("first and last below space")
            << QByteArray("\x01mid\x1f") << QByteArray("?mid?");
        // In UTF-8 these letters are bytes of 0x80 and above, which are negative in a signed char
        // and so could be mistaken for values below space.
        QTest::newRow("non-ASCII left alone")
            << QByteArray("Résumé – 日本 ~.pdf") << QByteArray("Résumé – 日本 ~.pdf");
    }

    void controlCharactersInNamesShowAsQuestionMarks() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, shown);
        TestVault vault;
        const auto keys = ark::MasterKeyOnly(ark::GenerateSecretBytes(ark::kKeySize));
        const std::int64_t id = vault.storeFile(*keys, name.toStdString(), "content", 1);
        const auto entry = vault.db().FindFile(id);
        QVERIFY(entry && entry->has_value());
        const std::string stored = (*entry)->StoredName;
        const std::filesystem::path storage = vault.db().StorageDir();
        QVERIFY(std::filesystem::remove(storage / stored));
        // The temporary stream closes at the end of this statement, so the file is complete before
        // CheckVault looks at the storage.
        std::ofstream(storage / name.toStdString()) << "left behind";

        const auto report = ark::CheckVault(vault.db(), *keys, {});
        QVERIFY(report);
        const auto chain = ark::VerifyAuditChain(vault.db(), keys->auditKey());
        QVERIFY(chain);
        const QList<QByteArray> lines =
            QByteArray::fromStdString(headless::reportText(*report, *chain)).split('\n');
        QVERIFY2(lines.size() >= 3, headless::reportText(*report, *chain).c_str());
        QCOMPARE(lines[0], "missing: entry " + QByteArray::number(id) + ", " +
                               QByteArray::fromStdString(stored) + " (" + shown + ")");
        QCOMPARE(lines[1], "stray file: " + shown);
        // The stray file counts as a problem but not as a file: one entry, two problems.
        QCOMPARE(lines[2], QByteArray("2 problems found in 1 file."));
    }
};

ARK_QTEST_GUILESS_MAIN(VaultCheckTextTest)
#include "vault_check_text_test.moc"
