#include <QTest>
#include <memory>
#include <vector>

#include "qtest_suite.h"
#include "test_support.h"

// The programs wipe every block that C++ code frees, for the copies that libraries make beyond
// the reach of our wiping types (the JSON reader's record of the token it reads, for one).
class WipedHeapTest : public QObject {
    Q_OBJECT

  private slots:
    void freedBlocksKeepNothing_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("small") << 64;
        QTest::newRow("medium") << 1000;
        QTest::newRow("large") << 300000;  // mapped on its own
    }

    void freedBlocksKeepNothing() {
        if (!kMemoryScansApply) QSKIP(kNoMemoryScanReason);
        QFETCH(int, size);
        const QString secret = QStringLiteral("freed-secret-aaaa-0123456789-bbbbbbbbbbbbbbbb");
        {
            // Filled from the UTF-16 text one character at a time: no other byte copy exists.
            auto block = std::make_unique<std::vector<char>>(std::size_t(size));
            for (qsizetype i = 0; i < secret.size(); ++i)
                (*block)[std::size_t((size - secret.size()) / 2 + i)] = char(secret[i].unicode());
        }
        const bool leftOver = memoryHoldsAscii(QStringView(secret).mid(16, 28));
        VERIFY_MEMORY_SCAN_FINDS_SECRETS();
        QVERIFY(!leftOver);
    }
};

ARK_QTEST_GUILESS_MAIN(WipedHeapTest)
#include "wiped_heap_test.moc"
