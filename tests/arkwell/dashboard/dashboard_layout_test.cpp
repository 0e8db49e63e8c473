#include <QAbstractItemView>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "layout_check.h"
#include "qtest_suite.h"
#include "test_support.h"
#include "ui_common/file_roles.h"

// The desktop window at its minimum size, with the longest texts its screens show: nothing is
// cut or overlaps, and a long file name gives way to its level mark.
class DashboardLayoutTest : public QObject {
    Q_OBJECT

    VaultSession s;

    static constexpr int kFillers = 117;
    static inline const std::string kLongName =
        "quarterly-financial-report-for-the-board-of-directors-with-every-appendix-and-the-"
        "auditors-notes-final-version-reviewed-2026.pdf";

    // Top down: the long name, a filler, then a short name of the same mark, on a row of the
    // same shade.
    void storeFiles() {
        for (int i = 0; i < kFillers; ++i) {
            s.vault->storeFile(
                *s.keys, QStringLiteral("file-%1.txt").arg(i, 3, 10, QChar('0')).toStdString(), "x",
                1 + i % 10);
        }
        s.vault->storeFile(*s.keys, "keys.txt", "k", 10);
        s.vault->storeFile(*s.keys, "filler.txt", "f", 1);
        s.vault->storeFile(*s.keys, kLongName, "q", 10);
    }
    void atMinimumSize() {
        s.ui->window.resize(arkwell::MainWindow::kMinimumSize);
        QTRY_COMPARE(s.ui->window.size(), arkwell::MainWindow::kMinimumSize);
    }
    [[nodiscard]] QStringList faults() const { return layoutFaults(*s.ui->window.centralWidget()); }

  private slots:
    void init() {
        s.open();
        storeFiles();
        s.logIn("administrator-of-the-vault", "admin", 10);
    }
    void cleanup() { s.close(); }

    void theDashboardFitsWithItsLongestCounts() {
        atMinimumSize();
        s.ui->screenChild<QPushButton>(QStringLiteral("tickAllShown"))->click();
        QTest::keyClicks(s.ui->screenChild<QLineEdit>(QStringLiteral("fileFilter")),
                         QStringLiteral("file-1"));
        QTRY_COMPARE(s.ui->screenChild<QLabel>(QStringLiteral("tickSummary"))->text(),
                     QStringLiteral("120 ticked (103 hidden)"));
        QCOMPARE(s.ui->screenChild<QLabel>(QStringLiteral("shownCount"))->text(),
                 QStringLiteral("17 of 120 shown"));
        const QStringList found = faults();
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
    }

    void aLongNameElidesInTheMiddleAndLeavesTheMarkInSight() {
        atMinimumSize();
        QAbstractItemView* list = s.fileList();
        list->setCurrentIndex({});
        list->clearFocus();
        const QModelIndex longRow = list->model()->index(0, 0);
        const QModelIndex shortRow = list->model()->index(2, 0);
        QCOMPARE(longRow.data(ui::FileNameRole).toString(), QString::fromStdString(kLongName));
        QCOMPARE(shortRow.data(ui::FileNameRole).toString(), QStringLiteral("keys.txt"));
        // A screen reader is given the whole text, elided or not.
        QCOMPARE(longRow.data(Qt::AccessibleTextRole).toString(),
                 QStringLiteral("%1 (1 B), TOP SECRET").arg(QString::fromStdString(kLongName)));

        QCOMPARE(list->textElideMode(), Qt::ElideMiddle);
        QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
        const QRect viewport = list->viewport()->rect();
        QVERIFY(viewport.contains(list->visualRect(longRow)));

        // The mark's corner of the long row looks exactly as the short row's does.
        QVERIFY(markCorner(*list, longRow) == markCorner(*list, shortRow));
        QVERIFY(markCorner(*list, longRow) != markCorner(*list, list->model()->index(1, 0)));
    }

    void everyAdministratorScreenFits_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("screen");
        QTest::newRow("audit log") << "auditAction"
                                   << "auditScreen";
        QTest::newRow("user management") << "usersAction"
                                         << "userPanel";
    }
    void everyAdministratorScreenFits() {
        QFETCH(QString, action);
        QFETCH(QString, screen);
        // The longest action name the log knows, by a long user name, for the filters to offer.
        s.vault->db().LogAction("MEGAKEY_RECOVERY_FAIL", "Megakey refused",
                                "administrator-of-the-vault");
        QVERIFY(s.vault->db().Audit().flush());
        atMinimumSize();
        s.action(action)->trigger();
        QTRY_VERIFY(s.ui->screenChild<QWidget>(screen) ||
                    s.ui->window.centralWidget()->objectName() == screen);
        const QStringList found = faults();
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
    }
};

ARK_QTEST_MAIN(DashboardLayoutTest)
#include "dashboard_layout_test.moc"
