/*
 * Drives the dashboard as a user does, with clicks and keys on the file list and toolbar, and
 * checks what a signed-in user sees and may do. Tests that need files store them in the open vault
 * first and log in after, then read the result from the list's model, the screen's widgets or an
 * open dialog. Ticks are followed by file id and not by row number. The session s is the state the
 * helpers share; init() opens it and cleanup() closes it.
 */
#include <QAbstractItemView>
#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QStyle>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include "core/crypto/crypto.h"
#include "qtest_suite.h"
#include "test_support.h"
#include "ui_common/file_roles.h"

class DashboardTest : public QObject {
    Q_OBJECT

    VaultSession s;

    // Asked of the session on each call and not kept in a member, as a test logs in only after
    // init() has run.
    [[nodiscard]] QAbstractItemView* list() const { return s.fileList(); }
    [[nodiscard]] QAbstractItemModel* model() const { return list()->model(); }
    // Scans the model from the top and gives -1 when no row holds the id. Callers pass ids they
    // have just read from the model, so the row is there to be found.
    [[nodiscard]] int rowOf(std::int64_t id) const {
        for (int row = 0; row < model()->rowCount(); ++row) {
            if (model()->index(row, 0).data(ui::FileIdRole).toLongLong() == id) {
                return row;
            }
        }
        return -1;
    }
    // Reads the tick from the model, not from the screen, so it also answers for an entry that is
    // scrolled out of sight.
    [[nodiscard]] bool ticked(std::int64_t id) const {
        return model()->index(rowOf(id), 0).data(Qt::CheckStateRole).value<Qt::CheckState>() ==
               Qt::Checked;
    }
    // As a user would: make the row current and press Space.
    void tickByKeyboard(std::int64_t id) {
        // Space acts on the list's current row, so the row is made current before the key is sent.
        // The key toggles: a second call with the same id takes the tick away again.
        const QModelIndex index = model()->index(rowOf(id), 0);
        list()->scrollTo(index);
        list()->setCurrentIndex(index);
        QTest::keyClick(list(), Qt::Key_Space);
    }
    void clickRow(int row) {
        const QModelIndex index = model()->index(row, 0);
        // visualRect() answers in viewport coordinates, and a row out of sight lies outside the
        // viewport where a click would miss it. So the list scrolls first, and the click goes to
        // the viewport and not to the list itself.
        list()->scrollTo(index);
        // Right of the tick box and the icon: the name.
        const QPoint at = list()->visualRect(index).center();
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, at);
    }
    // A file's level is also its size in bytes, so level 5 is listed as "level5.txt (5 B)". A
    // level given twice makes two entries of the same name, which only their ids tell apart.
    void storeAtLevels(const QList<int>& levels) {
        for (int level : levels) {
            s.vault->storeFile(*s.keys, QStringLiteral("level%1.txt").arg(level).toStdString(),
                               QByteArray(level, 'x'), level);
        }
    }

  private slots:
    // Qt Test runs init() and cleanup() around each data row too, so a row does not work in a
    // session an earlier row left open.
    void init() { s.open(); }
    void cleanup() { s.close(); }

    void listsWhatTheLevelAllowsNewestFirst_data() {
        QTest::addColumn<int>("userLevel");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("none") << 0 << QStringList{};
        QTest::newRow("public") << 1 << QStringList{"level1.txt (1 B)"};
        // Level 6 lies between two stored levels: it reaches the file of level 5 but not the one
        // of level 7.
        QTest::newRow("internal") << 6 << QStringList{"level5.txt (5 B)", "level1.txt (1 B)"};
        QTest::newRow("top secret") << 10
                                    << QStringList{"level10.txt (10 B)", "level7.txt (7 B)",
                                                   "level5.txt (5 B)", "level1.txt (1 B)"};
    }

    void listsWhatTheLevelAllowsNewestFirst() {
        QFETCH(int, userLevel);
        QFETCH(QStringList, rows);
        // Stored lowest level first, so newest first comes out as highest level first: 10, 7, 5,
        // 1.
        storeAtLevels({1, 5, 7, 10});
        s.ui->logIn(s.keys, ark::User{"vera", "viewer", userLevel});
        QStringList shown;
        for (int row = 0; row < model()->rowCount(); ++row) {
            shown << model()->index(row, 0).data().toString();
        }
        QCOMPARE(shown, rows);
        // The status counts the rows this user is shown, not the four files stored: at level 6 it
        // says "Files: 2".
        QCOMPARE(s.status(), QStringLiteral("User: vera [viewer] • Files: %1").arg(rows.size()));
        QCOMPARE(s.ui->screenChild<QLabel>(QStringLiteral("dropHint"))->text(),
                 QStringLiteral("Drag & Drop files or folders here"));
        QVERIFY(s.ui->screenChild<QLabel>(QStringLiteral("dropHint"))->font().italic());
    }

    // Percent signs in a name or role are text, not places to fill in.
    void statusShowsNamesLiterally_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("role");
        QTest::newRow("bob%1") << "bob%1"
                               << "viewer";
        QTest::newRow("all places") << "%1%2%3"
                                    << "%3";
        // %L2 is the other form of place marker QString::arg() knows, the one for numbers written
        // the locale's way.
        QTest::newRow("role") << "vera"
                              << "%1 %L2";
    }

    void statusShowsNamesLiterally() {
        QFETCH(QString, name);
        QFETCH(QString, role);
        storeAtLevels({1, 5});
        s.ui->logIn(s.keys, ark::User{name.toStdString(), role.toStdString(), 5});
        // The expected text is joined with + because chained arg() calls would spoil it: once
        // "bob%1" had gone in, the next arg() would put the role in place of its %1.
        QCOMPARE(s.status(), QStringLiteral("User: ") + name + QStringLiteral(" [") + role +
                                 QStringLiteral("] • Files: 2"));
    }

    void levelMarksAtTheirBounds_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("mark");
        // The marks change at 5, 7 and 10, so the rows sit on both sides of those steps. Levels
        // below 1 or above 10 take the mark of the nearest end, as -3 and 99 show.
        QTest::newRow("-3") << -3 << "PUBLIC";
        QTest::newRow("1") << 1 << "PUBLIC";
        QTest::newRow("4") << 4 << "PUBLIC";
        QTest::newRow("5") << 5 << "INTERNAL";
        QTest::newRow("6") << 6 << "INTERNAL";
        QTest::newRow("7") << 7 << "SECRET";
        QTest::newRow("9") << 9 << "SECRET";
        QTest::newRow("10") << 10 << "TOP SECRET";
        QTest::newRow("99") << 99 << "TOP SECRET";
    }

    // Assistive technology reads the whole row and its tick from the model.
    void levelMarksAtTheirBounds() {
        QFETCH(int, level);
        QFETCH(QString, mark);
        // 1536 bytes are 1.5 times 1024, hence "1.5 KiB" below. The user's level of 100 is above
        // the highest level in the data, 99, so the file is listed for each row.
        s.vault->storeFile(*s.keys, "report.pdf", QByteArray(1536, 'r'), level);
        s.ui->logIn(s.keys, ark::User{"chief", "admin", 100});
        const QModelIndex row = model()->index(0, 0);
        QCOMPARE(row.data(ui::LevelMarkRole).toString(), mark);
        QCOMPARE(row.data(Qt::AccessibleTextRole).toString(),
                 QStringLiteral("report.pdf (1.5 KiB), %1").arg(mark));
        QCOMPARE(row.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
        QVERIFY(row.flags() & Qt::ItemIsUserCheckable);
    }

    void ticksStayWithTheirEntries() {
        // Round brackets make 150 entries of level 5; braces would make a list of the two numbers.
        // The files share one name, so the test tells them apart by id.
        QList<int> levels(150, 5);
        storeAtLevels(levels);
        s.ui->logIn(s.keys, ark::User{"chief", "admin", 10});
        const std::int64_t top = model()->index(0, 0).data(ui::FileIdRole).toLongLong();
        const std::int64_t bottom = model()->index(149, 0).data(ui::FileIdRole).toLongLong();
        tickByKeyboard(top);
        QVERIFY(ticked(top));
        // A place in the viewport, taken while the list is at the top. After scrolling, the same
        // point is asked which entry it shows.
        const QPoint firstRowAt = list()->visualRect(model()->index(0, 0)).center();

        // Scrolled away: the row widget in that place now shows another, unticked entry.
        list()->scrollToBottom();
        QCoreApplication::processEvents();
        const QModelIndex inPlace = list()->indexAt(firstRowAt);
        // Proves that the list did scroll. An empty place would give an invalid index, whose row
        // is -1, and fail here as well.
        QVERIFY(inPlace.row() > 0);
        QCOMPARE(inPlace.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
        tickByKeyboard(bottom);
        QVERIFY(ticked(bottom));

        // Back, then the rows laid out anew and the window resized: both ticks where they were.
        list()->scrollToTop();
        // reset() drops the view's own state, such as the current row, so a tick that lasts
        // through it is not held there.
        list()->reset();
        s.ui->window.resize(700, 400);
        QCoreApplication::processEvents();
        QVERIFY(ticked(top));
        QVERIFY(ticked(bottom));
        // The two entries are known to be ticked by now; the count over the whole model shows that
        // no third row has picked up a tick.
        int tickedRows = 0;
        for (int row = 0; row < model()->rowCount(); ++row) {
            tickedRows += model()->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked;
        }
        QCOMPARE(tickedRows, 2);

        // Space again unticks.
        tickByKeyboard(top);
        QVERIFY(!ticked(top));
    }

    // A click on the tick box ticks; it opens no action dialog.
    void clickingTheTickBoxOnlyTicks() {
        storeAtLevels({1, 5});
        s.logIn("chief", "admin", 10);
        const QRect row = list()->visualRect(model()->index(1, 0));
        const QStyle* style = list()->style();
        // The middle of the tick box, counted from the row's left edge and taken from the style,
        // so no pixel position is fixed here. With a margin of 2 and a box 16 wide it would be 2 +
        // 1 + 8 = 11.
        const int boxCentre = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list()) +
                              1 + style->pixelMetric(QStyle::PM_IndicatorWidth) / 2;
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {},
                          QPoint(row.left() + boxCentre, row.center().y()));
        QVERIFY(ticked(model()->index(1, 0).data(ui::FileIdRole).toLongLong()));
        QVERIFY(!s.ui->dialog(QStringLiteral("actionDialog")));
    }

    void choosingARowOpensItsActionsAndLeavesTicks() {
        storeAtLevels({1, 5});
        s.ui->logIn(s.keys, ark::User{"chief", "admin", 10});
        // Row 0 is level5.txt, the one stored last; the click below goes to row 1, level1.txt.
        const std::int64_t first = model()->index(0, 0).data(ui::FileIdRole).toLongLong();
        tickByKeyboard(first);

        clickRow(1);
        QDialog* action = s.ui->dialog(QStringLiteral("actionDialog"));
        QVERIFY(action);
        QCOMPARE(action->windowTitle(), QStringLiteral("Action"));
        QCOMPARE(action->findChild<QLabel*>(QStringLiteral("actionFileName"))->text(),
                 QStringLiteral("File: level1.txt"));
        // Opening the dialog leaves no row selected, and the tick on the other row is untouched:
        // choosing and ticking are separate.
        QVERIFY(list()->selectionModel()->selectedIndexes().isEmpty());
        QVERIFY(ticked(first));
        QVERIFY(s.ui->clickIn(QStringLiteral("actionDialog"), QStringLiteral("dismissButton")));
        QVERIFY(!s.ui->dialog(QStringLiteral("actionDialog")));

        // Enter on the current row does the same.
        list()->setCurrentIndex(model()->index(0, 0));
        QTest::keyClick(list(), Qt::Key_Return);
        QCOMPARE(s.ui->dialog(QStringLiteral("actionDialog"))
                     ->findChild<QLabel*>(QStringLiteral("actionFileName"))
                     ->text(),
                 QStringLiteral("File: level5.txt"));
        QVERIFY(ticked(first));
    }

    void toolbarActionsSayWhatTheyDo() {
        s.ui->logIn(s.keys, ark::User{"chief", "admin", 10});
        const auto* toolbar = s.ui->screenChild<QToolBar>(QStringLiteral("dashboardToolbar"));
        QCOMPARE(toolbar->toolButtonStyle(), Qt::ToolButtonIconOnly);
        // The two lists are read by the same position: says[i] is the wording expected of
        // names[i].
        const QStringList names{"importAction", "decryptAction", "usersAction", "logoutAction"};
        const QStringList says{"Import File", "Decrypt Selected Files", "User Management",
                               "Logout"};
        for (qsizetype i = 0; i < names.size(); ++i) {
            QAction* act = s.action(names[i]);
            QVERIFY(!act->icon().isNull());
            QVERIFY2(act->toolTip().startsWith(says[i] + " (Ctrl+"), qPrintable(act->toolTip()));
            QVERIFY(!act->shortcut().isEmpty());
            const QWidget* button = toolbar->widgetForAction(act);
            // The buttons show icons only, so the accessible name is where a screen reader finds
            // the words.
            QCOMPARE(button->accessibleName(), says[i]);
        }
        // The last two sit at the right end.
        QVERIFY(toolbar->widgetForAction(s.action(QStringLiteral("usersAction")))->x() >
                toolbar->width() / 2);
    }

    // The role must match "admin" to the letter: "Admin" with a capital opens nothing.
    void userManagementIsForAdministratorsOnly_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("opens");
        QTest::newRow("admin") << "admin" << true;
        QTest::newRow("viewer") << "viewer" << false;
        QTest::newRow("Admin") << "Admin" << false;
        QTest::newRow("empty") << "" << false;
    }

    void userManagementIsForAdministratorsOnly() {
        QFETCH(QString, role);
        QFETCH(bool, opens);
        s.ui->logIn(s.keys, ark::User{"someone", role.toStdString(), 10});
        QAction* users = s.action(QStringLiteral("usersAction"));
        QCOMPARE(users->isEnabled(), opens);
        // Triggered for the refused roles too: a disabled QAction ignores trigger(), so the file
        // list must still be on screen afterwards. For "admin" the user panel takes its place.
        users->trigger();
        QCOMPARE(s.ui->screenChild(QStringLiteral("userPanelTitle")) != nullptr, opens);
        QCOMPARE(s.ui->screenChild(QStringLiteral("fileList")) == nullptr, opens);
    }

    void decryptingWithNothingTickedSaysSo() {
        storeAtLevels({1});
        s.ui->logIn(s.keys, ark::User{"chief", "admin", 10});
        // By keyboard, as toolbar buttons take no focus.
        s.ui->window.activateWindow();
        // Qt matches a shortcut only while its window is active, so Ctrl+D would be lost without
        // this wait.
        QVERIFY(QTest::qWaitForWindowActive(&s.ui->window));
        QTest::keyClick(s.fileList(), Qt::Key_D, Qt::ControlModifier);
        const auto* info = s.ui->dialog<QMessageBox>(QStringLiteral("infoDialog"));
        QVERIFY(info);
        QCOMPARE(info->windowTitle(), QStringLiteral("Selection"));
        QCOMPARE(info->text(), QStringLiteral("No files selected."));
        // The message comes before any folder is asked for.
        QVERIFY(s.ui->picker->requests().isEmpty());
    }

    void logoutEndsTheSessionAndIgnoresDrops() {
        s.ui->logIn(s.keys, ark::User{"chief", "admin", 10});
        s.action(QStringLiteral("logoutAction"))->trigger();
        QVERIFY(!s.ui->app.Keys.isSet());
        QVERIFY(!s.ui->app.CurrentUser);
        QVERIFY(s.ui->screenChild(QStringLiteral("modeSelect")));
        QMimeData mime;
        // The dropped file really exists, so a missing file cannot be the reason that no import
        // dialog opens.
        writeFile(s.vault->path(QStringLiteral("late.txt")), "late");
        mime.setUrls({QUrl::fromLocalFile(s.vault->path(QStringLiteral("late.txt")))});
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // sendEvent() returns only when the drop has been handled, so mime and drop may live on
        // the stack.
        QCoreApplication::sendEvent(&s.ui->window, &drop);
        QVERIFY(!s.ui->dialog(QStringLiteral("batchImportDialog")));
    }
};

// The class has Q_OBJECT but is declared in a .cpp file, so the moc output is included below,
// after the class it describes.
ARK_QTEST_MAIN(DashboardTest)
#include "dashboard_test.moc"
