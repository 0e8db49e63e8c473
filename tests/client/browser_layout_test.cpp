/*
 * Puts the client window at its minimum size, brings up one screen after another and fails on
 * whatever layoutFaults reports for it. The vault is filled once for the class, and both test
 * functions depend on the exact names, marks and storing order chosen there. One function walks
 * from the connect screen as far as its data row asks. The other compares the mark corners of
 * three known rows in the file list.
 */
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "client_test_case.h"
#include "client_ui.h"
#include "layout_check.h"
#include "qtest_suite.h"
#include "remote_vault.h"
#include "ui_common/file_roles.h"

// The client's window at its minimum size, with the longest texts its screens show: nothing is
// cut or overlaps, and a long file name gives way to its level mark.
class BrowserLayoutTest : public ClientTestCase {
    Q_OBJECT

    static inline const QString kLongName = QStringLiteral(
        "quarterly-financial-report-for-the-board-of-directors-with-every-appendix-and-the-"
        "auditors-notes-final-version-reviewed-2026.pdf");

  protected:
    // Top down: the long name, a file of another mark, then a short name of the long one's.
    void prepareVault(RemoteVault& vault) override {
        // The numbers run from file-000 to file-116, zero-padded to three digits, and the levels
        // cycle from 1 to 10. With the three files below the vault holds 120, the total that the
        // count labels are checked against.
        for (int i = 0; i < 117; ++i) {
            vault.storeFile(QStringLiteral("file-%1.txt").arg(i, 3, 10, QChar('0')), "x",
                            1 + i % 10);
        }
        // The list is expected to show the file stored last on top, so these three calls give row
        // 2, row 1 and row 0. keys.txt and the long name must share level 10, and filler.txt must
        // differ, for the mark comparison to mean anything.
        vault.storeFile(QStringLiteral("keys.txt"), "k", 10);
        vault.storeFile(QStringLiteral("filler.txt"), "f", 1);
        vault.storeFile(kLongName, "q", 10);
    }

  private slots:
    void everyScreenFits_data() {
        QTest::addColumn<QString>("screen");
        QTest::newRow("connect") << "connect";
        QTest::newRow("login") << "login";
        QTest::newRow("file browser with its longest counts") << "browser";
        QTest::newRow("user administration") << "admin";
    }
    void everyScreenFits() {
        QFETCH(QString, screen);
        atMinimumSize();
        // The steps build on one another: login needs a connection, and the browser and admin
        // screens need a login as well. The connect row skips them all and checks the window as it
        // starts.
        if (screen != QLatin1String("connect")) {
            ui_->connectTo(vault_->address(), vault_->keyHex());
            QVERIFY(ui_->screenChild<QLineEdit>(QStringLiteral("loginUsername")));
        }
        if (screen == QLatin1String("browser") || screen == QLatin1String("admin")) {
            ui_->logIn(QStringLiteral("admin"), QString::fromLatin1(RemoteVault::kPassword));
            QTRY_VERIFY(ui_->files());
        }
        if (screen == QLatin1String("browser")) {
            // Ticking comes before filtering, so the ticks cover all 120 files. The filter
            // "file-1" then matches file-100 to file-116, which is 17 rows, and 120 - 17 = 103
            // ticked files are hidden.
            ui_->screenChild<QPushButton>(QStringLiteral("tickAllShown"))->click();
            QTest::keyClicks(ui_->screenChild<QLineEdit>(QStringLiteral("fileFilter")),
                             QStringLiteral("file-1"));
            QTRY_COMPARE(ui_->screenChild<QLabel>(QStringLiteral("tickSummary"))->text(),
                         QStringLiteral("120 ticked (103 hidden)"));
            QCOMPARE(ui_->screenChild<QLabel>(QStringLiteral("shownCount"))->text(),
                     QStringLiteral("17 of 120 shown"));
        }
        if (screen == QLatin1String("admin")) {
            QVERIFY(ui_->trigger(QStringLiteral("settingsAction")));
            // The admin screen may sit inside the central widget or be the central widget itself,
            // so both places are looked at.
            QTRY_VERIFY(ui_->screenChild<QWidget>(QStringLiteral("adminScreen")) ||
                        ui_->window.centralWidget()->objectName() == QLatin1String("adminScreen"));
        }
        const QStringList found = layoutFaults(*ui_->window.centralWidget());
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
    }

    void aLongNameElidesInTheMiddleAndLeavesTheMarkInSight() {
        atMinimumSize();
        QVERIFY(enter(QStringLiteral("admin")));
        auto* list = ui_->screenChild<QListView>(QStringLiteral("fileList"));
        const QModelIndex longRow = list->model()->index(0, 0);
        const QModelIndex shortRow = list->model()->index(2, 0);
        QCOMPARE(longRow.data(ui::FileNameRole).toString(), kLongName);
        QCOMPARE(shortRow.data(ui::FileNameRole).toString(), QStringLiteral("keys.txt"));
        // A screen reader is given the whole text, elided or not.
        QCOMPARE(longRow.data(Qt::AccessibleTextRole).toString(),
                 QStringLiteral("%1 (1 B), TOP SECRET").arg(kLongName));

        QCOMPARE(list->textElideMode(), Qt::ElideMiddle);
        // A scroll range of 0 means no row is wider than the viewport, so the name was shortened
        // instead of pushing the mark out of view.
        QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
        QVERIFY(list->viewport()->rect().contains(list->visualRect(longRow)));

        // The mark's corner of the long row looks exactly as the short row's does.
        QVERIFY(markCorner(*list, longRow) == markCorner(*list, shortRow));
        // The filler row has another mark and must look different; without this check, a corner
        // that missed the mark could make the comparison above pass.
        QVERIFY(markCorner(*list, longRow) != markCorner(*list, list->model()->index(1, 0)));
    }

  private:
    void atMinimumSize() {
        ui_->window.resize(client::ClientWindow::kMinimumSize);
        // A window system may apply a resize later, so the size is awaited before any layout is
        // judged.
        QTRY_COMPARE(ui_->window.size(), client::ClientWindow::kMinimumSize);
    }
};

ARK_QTEST_MAIN(BrowserLayoutTest)
#include "browser_layout_test.moc"
