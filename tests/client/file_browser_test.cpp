/*
 * Logs in to a prepared vault and checks what the file browser shows and lets the user do. The
 * five files stored by prepareVault are the shared fixture: their sizes, levels and count are the
 * numbers the later tests expect. Each test in a slot starts with enter, then works on widgets
 * found by object name or on the list model behind the rows. Where a dialog may appear a little
 * later, the test polls for it; where the result must already be there, it compares at once.
 */
#include <QAction>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>
#include <future>
#include <memory>
#include <thread>

#include "client/file_list_model.h"
#include "client_test_case.h"
#include "client_ui.h"
#include "protocol/tunnel_client.h"
#include "qtest_suite.h"
#include "remote_vault.h"
#include "ui_common/file_roles.h"

// The file browser: the listing, the toolbar, the rows and the "File Actions" dialog.
class FileBrowserTest : public ClientTestCase {
    Q_OBJECT

  protected:
    // The sizes lie on the borders where the unit changes: 1023 bytes still reads "1023 B", 1024
    // reads "1.0 KiB", 1536 / 1024 gives "1.5 KiB" and 1024 * 1024 gives "1.0 MiB". The empty file
    // covers zero. A change to a size or level here changes the rows expected below and the
    // viewer's count of three.
    void prepareVault(RemoteVault& vault) override {
        // Differs from the "admin" account in case alone; settingsOnlyForExactlyAdmin logs in with
        // it and expects no administration.
        vault.addUser(QStringLiteral("Admin"), QStringLiteral("Admin"), 10);
        vault.storeFile(QStringLiteral("kib.txt"), QByteArray(1024, 'k'), 1);
        vault.storeFile(QStringLiteral("bytes.txt"), QByteArray(1023, 'b'), 3);
        vault.storeFile(QStringLiteral("five.txt"), QByteArray(1536, 'f'), 5);
        vault.storeFile(QStringLiteral("seven.txt"), QByteArray(), 7);
        vault.storeFile(QStringLiteral("ten.txt"), QByteArray(1048576, 't'), 10);
    }

  private slots:
    void rowsShowNameSizeAndLevelMark() {
        QVERIFY(enter(QStringLiteral("admin")));
        QStringList rows;
        client::FileListModel* model = ui_->files();
        for (int row = 0; row < model->rowCount(); ++row) {
            rows << model->index(row).data(Qt::AccessibleTextRole).toString();
            // A screen reader gets the row's visible text and the level mark joined by a comma, so
            // the two sources must not drift apart.
            QCOMPARE(model->index(row).data(Qt::AccessibleTextRole).toString(),
                     model->index(row).data().toString() + QStringLiteral(", ") +
                         model->index(row).data(ui::LevelMarkRole).toString());
        }
        // Sorting both sides leaves the browser's own order out of this test.
        rows.sort();
        QCOMPARE(rows, QStringList({
                           "bytes.txt (1023 B), Internal",
                           "five.txt (1.5 KiB), Internal",
                           "kib.txt (1.0 KiB), PUBLIC",
                           "seven.txt (0 B), SECRET",
                           "ten.txt (1.0 MiB), TOP SECRET",
                       }));
    }

    // The rows stand on both sides of the steps: 1 alone is PUBLIC, 6 is the last Internal and 7
    // the first SECRET, 9 the last SECRET and 10 the first TOP SECRET. Values outside the usual
    // range still get a mark: -1 and 0 read Internal, 12 reads TOP SECRET.
    void levelMarks_data() {
        QTest::addColumn<qint64>("level");
        QTest::addColumn<QString>("mark");
        QTest::newRow("negative") << qint64(-1) << "Internal";
        QTest::newRow("0") << qint64(0) << "Internal";
        QTest::newRow("1") << qint64(1) << "PUBLIC";
        QTest::newRow("2") << qint64(2) << "Internal";
        QTest::newRow("6") << qint64(6) << "Internal";
        QTest::newRow("7") << qint64(7) << "SECRET";
        QTest::newRow("9") << qint64(9) << "SECRET";
        QTest::newRow("10") << qint64(10) << "TOP SECRET";
        QTest::newRow("12") << qint64(12) << "TOP SECRET";
    }
    void levelMarks() {
        QFETCH(qint64, level);
        QFETCH(QString, mark);
        QCOMPARE(QString::fromLatin1(client::remoteLevelMark(level)), mark);
    }

    void viewerSeesOnlyItsLevel() {
        QVERIFY(enter(QStringLiteral("viewer")));
        // The viewer gets the files of levels 1, 3 and 5; those of levels 7 and 10 are not listed
        // at all.
        QCOMPARE(ui_->files()->rowCount(), 3);
    }

    // The third row is the reason for this table: a login name that matches except for its capital
    // letter must get neither the settings nor deletion.
    void settingsOnlyForExactlyAdmin_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("administers");
        QTest::newRow("admin") << "admin" << true;
        QTest::newRow("viewer") << "viewer" << false;
        QTest::newRow("Admin") << "Admin" << false;
    }
    void settingsOnlyForExactlyAdmin() {
        QFETCH(QString, user);
        QFETCH(bool, administers);
        QVERIFY(enter(user));
        const auto* toolbar = ui_->screenChild<QToolBar>(QStringLiteral("fileToolbar"));
        QVERIFY(toolbar);
        QStringList actions;
        for (QAction* action : toolbar->actions()) {
            actions << action->objectName();
            // The gap and "Log Out", which shows its name, sit at the far end.
            if (qobject_cast<QWidgetAction*>(action)) continue;
            // Icon-only: what the icon means is in the tool tip and the accessible name.
            const QWidget* button = toolbar->widgetForAction(action);
            QVERIFY(!action->toolTip().isEmpty());
            QCOMPARE(button->accessibleName(), action->toolTip());
            QCOMPARE(qobject_cast<const QToolButton*>(button)->toolButtonStyle(),
                     Qt::ToolButtonIconOnly);
        }
        // The comparison covers order as well as presence, so settingsAction has to come between
        // refreshAction and the gap. A new toolbar action must be added here at its place.
        QStringList expected{"uploadAction", "downloadAction", "refreshAction"};
        if (administers) expected << "settingsAction";
        expected << "toolbarGap"
                 << "logOutAction";
        QCOMPARE(actions, expected);
        QCOMPARE(ui_->screenChild<QToolButton>(QStringLiteral("logOutButton"))->text(),
                 QStringLiteral("Log Out"));

        // The "File Actions" dialog offers deletion to the same users.
        QVERIFY(ui_->tapRow(QStringLiteral("kib.txt")));
        // Polls with the event loop running, since the dialog need not be open yet when tapRow
        // returns.
        QTRY_VERIFY(ui_->dialog(QStringLiteral("fileActionsDialog")));
        QCOMPARE(ui_->visible<QLabel>(QStringLiteral("fileActionsName"))->text(),
                 QStringLiteral("kib.txt"));
        QVERIFY(ui_->visible(QStringLiteral("downloadToFolderButton")));
        // Checked in both directions: the button must be there for "admin" and must be missing for
        // the other two.
        QCOMPARE(ui_->visible(QStringLiteral("deleteFileButton")) != nullptr, administers);
    }

    void closedActionsDialogOpensAgainOnTheSameRow() {
        QVERIFY(enter(QStringLiteral("viewer")));
        // The second round is the real check: it taps the row that was tapped last, which has to
        // open the dialog again.
        for (int round = 0; round < 2; ++round) {
            QVERIFY(ui_->tapRow(QStringLiteral("five.txt")));
            QTRY_VERIFY(ui_->dialog(QStringLiteral("fileActionsDialog")));
            QVERIFY(ui_->click(QStringLiteral("closeButton")));
            QTRY_VERIFY(!ui_->dialog(QStringLiteral("fileActionsDialog")));
        }
        auto* list = ui_->screenChild<QListView>(QStringLiteral("fileList"));
        // A selection left behind would show the row as still chosen after its dialog has gone. A
        // list without a selection model counts as having none.
        QVERIFY(!list->selectionModel() || !list->selectionModel()->hasSelection());
        // By keyboard: Enter on the current row opens the same dialog.
        list->setFocus();
        list->setCurrentIndex(list->model()->index(0, 0));
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_VERIFY(ui_->dialog(QStringLiteral("fileActionsDialog")));
    }

    void ticksAreKeptAcrossARefresh() {
        QVERIFY(enter(QStringLiteral("viewer")));
        QVERIFY(ui_->tickRow(QStringLiteral("bytes.txt")));
        client::FileListModel* model = ui_->files();
        // Two things are compared around the refresh: the ids the model remembers and, further
        // down, the check state the rows report. Either could be lost without the other.
        QCOMPARE(model->tickedIds().size(), std::size_t(1));
        QVERIFY(ui_->trigger(QStringLiteral("refreshAction")));
        QCOMPARE(model->tickedIds().size(), std::size_t(1));
        int ticked = 0;
        for (int row = 0; row < model->rowCount(); ++row) {
            // The comparison yields 0 or 1, so the sum is the number of rows shown as ticked.
            ticked += model->index(row).data(Qt::CheckStateRole).toInt() == Qt::Checked;
        }
        QCOMPARE(ticked, 1);
        // No tap: ticking does not open the actions dialog.
        QVERIFY(!ui_->dialog(QStringLiteral("fileActionsDialog")));
    }

    void refreshDuringATransferFailsAtOnce() {
        QVERIFY(enter(QStringLiteral("viewer")));
        // An upload that waits for its bytes holds the connection until released.
        std::promise<void> release;
        // Set from inside the upload's byte source, so once it is ready the transfer is known to
        // be under way.
        std::promise<void> started;
        // The upload blocks until released and therefore needs its own thread; this one must stay
        // free to press refresh. The future is moved into the lambda, while started is borrowed
        // and has to outlive the thread, which the join below ensures.
        std::thread transfer([this, gate = release.get_future(), &started]() mutable {
            bool sent = false;
            (void)ui_->app.Tunnel().upload(
                "held.txt", 1, 5, [&](std::span<std::uint8_t> out) -> ark::Result<std::size_t> {
                    // The second call reports the end of the data. Standing first, it also keeps
                    // set_value from running twice, which would throw.
                    if (sent) return 0;
                    started.set_value();
                    gate.wait();
                    out[0] = 'x';
                    sent = true;
                    return 1;
                });
        });
        // Without this wait the refresh could run before the upload has taken the connection, and
        // would then simply succeed.
        started.get_future().wait();
        const int rows = ui_->files()->rowCount();
        QVERIFY(ui_->trigger(QStringLiteral("refreshAction")));
        // Read without polling: the refusal must be there when trigger returns. A refresh that
        // waited for the connection instead would hang here, because the upload is released only
        // further down.
        QCOMPARE(ui_->errorText(),
                 QStringLiteral("A transfer is still running; try again when it has finished."));
        QVERIFY(ui_->closeErrorDialog());
        release.set_value();
        // The upload must have ended before the next refresh, or that one would be refused too.
        transfer.join();
        // The connection was left in step: the next refresh works and lists the upload.
        QVERIFY(ui_->trigger(QStringLiteral("refreshAction")));
        QCOMPARE(ui_->errorText(), QString());
        // One row more than before: held.txt was stored in full once its single byte was released.
        QCOMPARE(ui_->files()->rowCount(), rows + 1);
    }

    void downloadWithNothingTickedSaysSo() {
        QVERIFY(enter(QStringLiteral("viewer")));
        QVERIFY(ui_->trigger(QStringLiteral("downloadAction")));
        QCOMPARE(ui_->infoText(), QStringLiteral("Selection: No files selected."));
        // The empty selection is noticed before a folder is asked for, so the user is not sent
        // through a picker for nothing.
        QVERIFY(ui_->picker->requests().isEmpty());
    }
};

// A class with Q_OBJECT that is defined in a .cpp file needs its moc output included after the
// definition; without the include below, the link fails.
ARK_QTEST_MAIN(FileBrowserTest)
#include "file_browser_test.moc"
