/*
 * Stores six files in a real vault, logs in at level 10 and works the dashboard's list through its
 * widgets as a user would. The tests type into the name filter, choose a level or an order, tick
 * rows and trigger actions, then read the outcome back from the list's model, the summary labels
 * and the dialogs. They share one session, which init() opens and fills and cleanup() closes, so
 * no test sees the filter or ticks of another. The expected lists follow from the names, sizes,
 * levels and order of addition in kFiles; a change there changes them too.
 */
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "qtest_suite.h"
#include "test_support.h"
#include "ui_common/file_roles.h"

// Finding and sorting in the dashboard's list, over a real vault.
class FileFilterTest : public QObject {
    Q_OBJECT

    VaultSession s;

    // One file to store: its name, its length in bytes and the access level it is stored at. The
    // content is filler, so the size is what matters for the sorting tests.
    struct Stored {
        const char* name;
        int size;
        int level;
    };
    // In order of addition; the names' order differs from it, and sizes and levels tie once each.
    static constexpr Stored kFiles[] = {
        {"Budget.xlsx", 300, 1}, {"notes.txt", 10, 5},  {"budget-2025.pdf", 5000, 7},
        {"photo.png", 2000, 10}, {"Report.pdf", 40, 3}, {"archive.zip", 300, 6},
    };

    [[nodiscard]] QAbstractItemView* list() const { return s.fileList(); }
    // Found by object name, as are the other widgets below, so these names must match the ones the
    // dashboard sets.
    [[nodiscard]] QLineEdit* filter() const {
        return s.ui->screenChild<QLineEdit>(QStringLiteral("fileFilter"));
    }
    // Serves both combo boxes; the object name picks the level filter or the order.
    [[nodiscard]] QComboBox* choice(const QString& name) const {
        return s.ui->screenChild<QComboBox>(name);
    }
    // Empty when nothing is ticked, "2 ticked" when all ticked rows are shown, and "2 ticked (1
    // hidden)" when the filter or the level choice hides one of them.
    [[nodiscard]] QString tickSummary() const {
        return s.ui->screenChild<QLabel>(QStringLiteral("tickSummary"))->text();
    }
    // Reads like "2 of 6 shown": the rows left by the filters, out of all the files the account
    // lists.
    [[nodiscard]] QString shownCount() const {
        return s.ui->screenChild<QLabel>(QStringLiteral("shownCount"))->text();
    }
    [[nodiscard]] QPushButton* untickAll() const {
        return s.ui->screenChild<QPushButton>(QStringLiteral("untickAll"));
    }
    // The choices in the order of the box, with "All levels" first and the labels from low to high
    // after it.
    [[nodiscard]] QStringList offeredLevels() const {
        QComboBox* levels = choice(QStringLiteral("levelFilter"));
        QStringList offered;
        for (int i = 0; i < levels->count(); ++i) offered << levels->itemText(i);
        return offered;
    }
    // The names the list shows, top to bottom.
    [[nodiscard]] QStringList shown() const {
        // Asks the model the view itself uses, so the names come out already filtered and sorted.
        QStringList names;
        for (int row = 0; row < list()->model()->rowCount(); ++row) {
            names << list()->model()->index(row, 0).data(ui::FileNameRole).toString();
        }
        return names;
    }
    // Searches the shown rows alone and returns an invalid index for a name the filter hides. The
    // row it finds holds for the present filter and order, so look it up again after changing
    // either.
    [[nodiscard]] QModelIndex rowNamed(const QString& name) const {
        for (int row = 0; row < list()->model()->rowCount(); ++row) {
            const QModelIndex index = list()->model()->index(row, 0);
            if (index.data(ui::FileNameRole).toString() == name) return index;
        }
        return {};
    }
    // Ticks by keyboard: the row is made current and Space is sent to the list. The row must be
    // shown at that moment. A failed QVERIFY here records the failure but leaves just this helper,
    // not the test that called it.
    void tick(const QString& name) {
        const QModelIndex index = rowNamed(name);
        QVERIFY(index.isValid());
        list()->setCurrentIndex(index);
        QTest::keyClick(list(), Qt::Key_Space);
    }
    // Covers the shown rows alone, so a tick hidden by the filter is missing here. The tests
    // compare it with tickSummary(), which counts the hidden ones too.
    [[nodiscard]] QStringList tickedShown() const {
        QStringList names;
        for (int row = 0; row < list()->model()->rowCount(); ++row) {
            const QModelIndex index = list()->model()->index(row, 0);
            if (index.data(Qt::CheckStateRole).toInt() == Qt::Checked) {
                names << index.data(ui::FileNameRole).toString();
            }
        }
        return names;
    }

  private slots:
    // Qt Test runs this before every test function and every data row. The login comes last, when
    // all files and their times are in place, and at level 10 so that photo.png is listed as well.
    void init() {
        s.open();
        // Counts files, not seconds, and gives both the day and the minute. Index 2 becomes
        // 2025-03-01T10:12:00Z and index 3 becomes 2025-03-02T10:13:00Z, so the times rise
        // strictly in the order of kFiles, both as times and as text.
        int second = 0;
        for (const Stored& file : kFiles) {
            // The returned id ties the UPDATE below to this entry; the time of storing would be
            // too close between files to sort by.
            const std::int64_t id =
                s.vault->storeFile(*s.keys, file.name, QByteArray(file.size, 'x'), file.level);
            // Distinct times of addition, one minute apart, in the order of addition.
            s.vault->run(QStringLiteral("UPDATE files SET added_at = '2025-03-0%1T10:%2:00Z' "
                                        "WHERE id = %3")
                             .arg(1 + second / 3)
                             .arg(10 + second)
                             .arg(id)
                             .toUtf8()
                             .constData());
            ++second;
        }
        s.logIn("chief", "admin", 10);
    }
    void cleanup() { s.close(); }

    void filtersByNameIgnoringCaseAndByLevel_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QStringList>("expected");
        // The default order is newest first, so this is kFiles backwards, and every expected list
        // below keeps that order.
        const QStringList all{"archive.zip",     "Report.pdf", "photo.png",
                              "budget-2025.pdf", "notes.txt",  "Budget.xlsx"};
        QTest::newRow("nothing") << ""
                                 << "All levels" << all;
        QTest::newRow("lower case")
            << "budget"
            << "All levels" << QStringList{"budget-2025.pdf", "Budget.xlsx"};
        QTest::newRow("upper case")
            << "BUDGET"
            << "All levels" << QStringList{"budget-2025.pdf", "Budget.xlsx"};
        // Matches in the middle of a word and in another case: ph-ot-o and n-ot-es.
        QTest::newRow("inside the name") << "Ot"
                                         << "All levels" << QStringList{"photo.png", "notes.txt"};
        // No name holds "KiB", so an empty list shows that the match looks at the name and not at
        // a size displayed beside it.
        QTest::newRow("not the size") << "KiB"
                                      << "All levels" << QStringList{};
        QTest::newRow("no match") << "zzz"
                                  << "All levels" << QStringList{};
        // The marks split at 5, 7 and 10: level 3 is marked PUBLIC, 6 INTERNAL.
        QTest::newRow("public") << ""
                                << "Public (1)" << QStringList{"Report.pdf", "Budget.xlsx"};
        QTest::newRow("internal") << ""
                                  << "Internal (5)" << QStringList{"archive.zip", "notes.txt"};
        QTest::newRow("secret") << ""
                                << "Secret (7)" << QStringList{"budget-2025.pdf"};
        QTest::newRow("top secret") << ""
                                    << "Top Secret (10)" << QStringList{"photo.png"};
        // Both conditions must hold. "PDF" alone would keep budget-2025.pdf too, but its level 7
        // is not Public.
        QTest::newRow("text and level") << "PDF"
                                        << "Public (1)" << QStringList{"Report.pdf"};
    }
    void filtersByNameIgnoringCaseAndByLevel() {
        QFETCH(QString, text);
        QFETCH(QString, level);
        QFETCH(QStringList, expected);
        // An empty text sends no key at all, so the rows without a text leave the filter
        // untouched.
        QTest::keyClicks(filter(), text);
        QComboBox* levels = choice(QStringLiteral("levelFilter"));
        QCOMPARE(levels->itemText(0), QStringLiteral("All levels"));
        // findText() gives -1 for a label that is not offered, which empties the choice. The
        // comparison after it then fails on the label instead of on a puzzling list.
        levels->setCurrentIndex(levels->findText(level));
        QCOMPARE(levels->currentText(), level);
        QCOMPARE(shown(), expected);
        // The list is compared at once, but the label gets time to catch up. The 6 is the number
        // of files in kFiles.
        QTRY_COMPARE(shownCount(), QStringLiteral("%1 of 6 shown").arg(expected.size()));
    }

    void sortsByEachOrder_data() {
        QTest::addColumn<QString>("order");
        QTest::addColumn<QStringList>("expected");
        const QStringList newest{"archive.zip",     "Report.pdf", "photo.png",
                                 "budget-2025.pdf", "notes.txt",  "Budget.xlsx"};
        QStringList oldest = newest;
        std::reverse(oldest.begin(), oldest.end());
        QTest::newRow("newest") << "Newest first" << newest;
        QTest::newRow("oldest") << "Oldest first" << oldest;
        // Case is ignored, or "Budget.xlsx" and "Report.pdf" would lead. The two budget files
        // agree up to the seventh character, where "-" sorts before ".".
        QTest::newRow("name a-z") << "Name A to Z"
                                  << QStringList{"archive.zip", "budget-2025.pdf", "Budget.xlsx",
                                                 "notes.txt",   "photo.png",       "Report.pdf"};
        QTest::newRow("name z-a") << "Name Z to A"
                                  << QStringList{"Report.pdf",  "photo.png",       "notes.txt",
                                                 "Budget.xlsx", "budget-2025.pdf", "archive.zip"};
        // Equal sizes: the newer entry first when largest first, the older when smallest.
        QTest::newRow("largest") << "Largest first"
                                 << QStringList{"budget-2025.pdf", "photo.png",  "archive.zip",
                                                "Budget.xlsx",     "Report.pdf", "notes.txt"};
        QTest::newRow("smallest") << "Smallest first"
                                  << QStringList{"notes.txt",   "Report.pdf", "Budget.xlsx",
                                                 "archive.zip", "photo.png",  "budget-2025.pdf"};
        // Sorts by the level itself and not by its label. The levels run 10, 7, 6, 5, 3, 1, so
        // archive.zip at 6 stands above notes.txt at 5 though both are labelled Internal.
        QTest::newRow("highest level")
            << "Highest level first" << QStringList{"photo.png", "budget-2025.pdf", "archive.zip",
                                                    "notes.txt", "Report.pdf",      "Budget.xlsx"};
        QTest::newRow("lowest level")
            << "Lowest level first" << QStringList{"Budget.xlsx", "Report.pdf",      "notes.txt",
                                                   "archive.zip", "budget-2025.pdf", "photo.png"};
    }
    void sortsByEachOrder() {
        QFETCH(QString, order);
        QFETCH(QStringList, expected);
        QComboBox* orders = choice(QStringLiteral("fileOrder"));
        QCOMPARE(orders->currentText(), QStringLiteral("Newest first"));
        // Through another order first, so that going back to the default is tested too.
        orders->setCurrentText(QStringLiteral("Name A to Z"));
        // For the row "name a-z" this changes nothing, as that order is already chosen.
        orders->setCurrentText(order);
        QCOMPARE(shown(), expected);
        // A filter keeps the order.
        QTest::keyClicks(filter(), QStringLiteral("p"));
        // Picking from the expected list keeps its order. Budget.xlsx and notes.txt have no "p",
        // so four names remain in each row.
        QStringList withP;
        for (const QString& name : expected) {
            if (name.contains(QLatin1Char('p'), Qt::CaseInsensitive)) withP << name;
        }
        QCOMPARE(shown(), withP);
    }

    // Ticks stay with their entries through filter and order, and the batch takes the ones the
    // filter hides too, as the summary says.
    void decryptTakesTickedRowsTheFilterHides() {
        tick(QStringLiteral("Budget.xlsx"));
        tick(QStringLiteral("photo.png"));
        QTRY_COMPARE(tickSummary(), QStringLiteral("2 ticked"));
        QTest::keyClicks(filter(), QStringLiteral("budget"));
        choice(QStringLiteral("fileOrder"))->setCurrentText(QStringLiteral("Name Z to A"));
        // Sorted from Z to A, "Budget.xlsx" comes before "budget-2025.pdf". The ticked photo.png
        // is hidden from here on, which makes it the "1 hidden" of the summary.
        QCOMPARE(shown(), QStringList({"Budget.xlsx", "budget-2025.pdf"}));
        QCOMPARE(tickedShown(), QStringList{"Budget.xlsx"});
        QTRY_COMPARE(tickSummary(), QStringLiteral("2 ticked (1 hidden)"));

        const QString out = s.vault->path(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(out));
        // The answer must be waiting before the action is triggered, because the action asks the
        // picker for the target folder straight away.
        s.ui->picker->answerNext(out);
        s.action(QStringLiteral("decryptAction"))->trigger();
        // The count of 2 already includes the hidden photo.png.
        QCOMPARE(s.ui->loadingText(), QStringLiteral("Decrypting 2 files..."));
        QTRY_VERIFY_WITH_TIMEOUT(s.ui->dialog(QStringLiteral("infoDialog")), kTaskTimeoutMs);
        QCOMPARE(s.ui->dialog<QMessageBox>(QStringLiteral("infoDialog"))->text(),
                 QStringLiteral("Successfully decrypted 2/2 files."));
        // The folder was new and empty, so these names are exactly what the batch wrote.
        QCOMPARE(filesIn(out), QStringList({"Budget.xlsx", "photo.png"}));
        QCOMPARE(readFile(out + "/photo.png"), QByteArray(2000, 'x'));
        // A finished batch leaves no ticks behind.
        QTRY_COMPARE(tickSummary(), QString());
        QCOMPARE(tickedShown(), QStringList());
    }

    void tickAllShownTicksOnlyWhatIsShown() {
        QComboBox* levels = choice(QStringLiteral("levelFilter"));
        levels->setCurrentText(QStringLiteral("Internal (5)"));
        // "Internal (5)" shows notes.txt at level 5 and archive.zip at level 6, so these two get
        // the ticks.
        s.ui->screenChild<QPushButton>(QStringLiteral("tickAllShown"))->click();
        QTRY_COMPARE(tickSummary(), QStringLiteral("2 ticked"));
        levels->setCurrentText(QStringLiteral("All levels"));
        // With all six rows back, the other four must be unticked.
        QCOMPARE(tickedShown(), QStringList({"archive.zip", "notes.txt"}));
        QTRY_COMPARE(tickSummary(), QStringLiteral("2 ticked"));
        // The level choice and filter hide some of them again.
        QTest::keyClicks(filter(), QStringLiteral("notes"));
        // "notes" leaves notes.txt, so archive.zip is the hidden one.
        QTRY_COMPARE(tickSummary(), QStringLiteral("2 ticked (1 hidden)"));
    }

    // "Untick All" takes the ticks the filter hides too, as the batch would have.
    void untickAllTakesHiddenTicksToo() {
        QVERIFY(!untickAll()->isEnabled());
        tick(QStringLiteral("Budget.xlsx"));
        tick(QStringLiteral("photo.png"));
        QTest::keyClicks(filter(), QStringLiteral("photo"));
        QTRY_COMPARE(tickSummary(), QStringLiteral("2 ticked (1 hidden)"));
        QVERIFY(untickAll()->isEnabled());
        QCOMPARE(untickAll()->text(), QStringLiteral("Untick All"));
        untickAll()->click();
        QTRY_COMPARE(tickSummary(), QString());
        QVERIFY(!untickAll()->isEnabled());
        // Escape empties the filter and brings Budget.xlsx back into view. Without this step
        // tickedShown() could not tell whether its tick is gone.
        QTest::keyClick(filter(), Qt::Key_Escape);
        QCOMPARE(tickedShown(), QStringList());
        s.action(QStringLiteral("decryptAction"))->trigger();
        QCOMPARE(s.ui->dialog<QMessageBox>(QStringLiteral("infoDialog"))->text(),
                 QStringLiteral("No files selected."));
        // With nothing ticked the action stops at the message and asks for no target folder.
        QVERIFY(s.ui->picker->requests().isEmpty());
    }

    // Only the labels of the files the account lists are offered: the marks split the levels
    // at 5, 7 and 10.
    void levelChoiceOffersTheLevelsListed_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<QStringList>("offered");
        // At level 3 the account lists Budget.xlsx (1) and Report.pdf (3), both Public. Level 6
        // adds notes.txt and archive.zip, level 7 budget-2025.pdf and level 10 photo.png, and with
        // each step one more label.
        QTest::newRow("level 3: public files only") << 3 << QStringList{"All levels", "Public (1)"};
        QTest::newRow("level 6: public and internal")
            << 6 << QStringList{"All levels", "Public (1)", "Internal (5)"};
        QTest::newRow("level 7: secret as well")
            << 7 << QStringList{"All levels", "Public (1)", "Internal (5)", "Secret (7)"};
        QTest::newRow("level 10: every label")
            << 10
            << QStringList{"All levels", "Public (1)", "Internal (5)", "Secret (7)",
                           "Top Secret (10)"};
    }
    void levelChoiceOffersTheLevelsListed() {
        QFETCH(int, level);
        QFETCH(QStringList, offered);
        // init() has already logged chief in at level 10, so that session is cleared before vera
        // logs in at the level under test.
        s.ui->app.ClearMemory();
        s.logIn("vera", "viewer", level);
        QCOMPARE(offeredLevels(), offered);
        QCOMPARE(choice(QStringLiteral("levelFilter"))->currentText(),
                 QStringLiteral("All levels"));
        // The last label offered keeps exactly its own files.
        choice(QStringLiteral("levelFilter"))->setCurrentText(offered.last());
        QVERIFY(!shown().isEmpty());
        for (const QString& name : shown()) {
            // The role counts the labels from 0 for Public, while the offered list has "All
            // levels" in front and counts from there. For level 6 the list has three entries, so
            // its last label, Internal, is 3 - 2 = 1.
            QCOMPARE(rowNamed(name).data(ui::LevelLabelRole).toInt(), int(offered.size()) - 2);
        }
    }

    void ctrlFFocusesTheFilterAndEscapeClearsIt() {
        // A widget has keyboard focus only while its window is active, so hasFocus() below depends
        // on this wait.
        s.ui->window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&s.ui->window));
        // The focus starts in the list, so that it must be the shortcut that moves it to the
        // filter.
        list()->setFocus();
        QTest::keyClick(list(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(filter()->hasFocus());
        QTest::keyClicks(filter(), QStringLiteral("NOTES"));
        QCOMPARE(shown(), QStringList{"notes.txt"});
        QTest::keyClick(filter(), Qt::Key_Escape);
        QCOMPARE(filter()->text(), QString());
        QCOMPARE(shown().size(), int(std::size(kFiles)));
        // Screen readers announce these names, as the filter and the two boxes are checked for one
        // here.
        QCOMPARE(filter()->accessibleName(), QStringLiteral("Filter files by name"));
        QVERIFY(!choice(QStringLiteral("levelFilter"))->accessibleName().isEmpty());
        QVERIFY(!choice(QStringLiteral("fileOrder"))->accessibleName().isEmpty());
    }

    // A chosen row opens the actions of its own entry, not of the entry at that source row.
    void choosingAFilteredRowOpensItsEntry() {
        choice(QStringLiteral("fileOrder"))->setCurrentText(QStringLiteral("Name A to Z"));
        QTest::keyClicks(filter(), QStringLiteral("png"));
        QCOMPARE(shown(), QStringList{"photo.png"});
        list()->setFocus();
        // photo.png is shown in row 0, but it was stored fourth and comes fifth by name. Using the
        // shown row number on the unfiltered files would therefore open another entry.
        list()->setCurrentIndex(list()->model()->index(0, 0));
        QTest::keyClick(list(), Qt::Key_Return);
        QTRY_VERIFY(s.ui->dialog(QStringLiteral("actionDialog")));
        const auto* name = s.ui->dialog(QStringLiteral("actionDialog"))
                               ->findChild<QLabel*>(QStringLiteral("actionFileName"));
        QVERIFY(name);
        QCOMPARE(name->text(), QStringLiteral("File: photo.png"));
    }
};

ARK_QTEST_MAIN(FileFilterTest)
#include "file_filter_test.moc"
