/*
 * Drives the browser's name filter, level choice, sort order and ticks, and reads the results back
 * from the list view and its labels. The tests share five stored files, whose order of storing,
 * sizes and levels give the expected lists. The filter and the order decide which rows the view's
 * model holds, while ticks belong to the files and outlive being hidden. The private helpers look
 * widgets up by name at each call, and the two list readers go through the view's model, so they
 * see just what is shown. Labels are polled because they may follow the list a moment later.
 */
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include "client/file_list_model.h"
#include "client_test_case.h"
#include "client_ui.h"
#include "core/files/file_deletion.h"
#include "qtest_suite.h"
#include "remote_vault.h"
#include "ui_common/file_roles.h"

// Finding and sorting in the file browser, against a real tunnel.
class FileFilterTest : public ClientTestCase {
    Q_OBJECT

  protected:
    // The order of these calls matters: newest first is this list read backwards. No two sizes are
    // equal, so sorting by size has one possible result, and the mixed case in the names serves
    // the tests of case handling.
    void prepareVault(RemoteVault& vault) override {
        vault.storeFile(QStringLiteral("Minutes.txt"), QByteArray(30, 'm'), 1);
        vault.storeFile(QStringLiteral("plan.PDF"), QByteArray(2000, 'p'), 3);
        vault.storeFile(QStringLiteral("minutes-old.txt"), QByteArray(500, 'o'), 5);
        vault.storeFile(QStringLiteral("map.png"), QByteArray(10, 'a'), 8);
        vault.storeFile(QStringLiteral("keys.txt"), QByteArray(70, 'k'), 10);
    }

  private slots:
    // The expected names are in the default order, newest first, since shown() is compared in
    // order and not as a set.
    void filtersByNameIgnoringCaseAndByLevel_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("nothing") << ""
                                 << "All levels"
                                 << QStringList{"keys.txt", "map.png", "minutes-old.txt",
                                                "plan.PDF", "Minutes.txt"};
        QTest::newRow("any case") << "MINUTES"
                                  << "All levels" << QStringList{"minutes-old.txt", "Minutes.txt"};
        QTest::newRow("extension") << "pdf"
                                   << "All levels" << QStringList{"plan.PDF"};
        // The browser marks only level 1 PUBLIC; 3 and 5 are both Internal.
        QTest::newRow("public") << ""
                                << "Public (1)" << QStringList{"Minutes.txt"};
        // The choice goes by mark and not by the number in its label: plan.PDF has level 3 and is
        // found under "Internal (5)".
        QTest::newRow("internal") << ""
                                  << "Internal (5)" << QStringList{"minutes-old.txt", "plan.PDF"};
        // Level 8 falls in the SECRET range from 7 to 9, so map.png is found under 7.
        QTest::newRow("secret") << ""
                                << "Secret (7)" << QStringList{"map.png"};
        QTest::newRow("top secret") << ""
                                    << "Top Secret (10)" << QStringList{"keys.txt"};
        // Both conditions must hold: Minutes.txt matches the text but is PUBLIC, and plan.PDF is
        // Internal but does not match.
        QTest::newRow("both") << "minutes"
                              << "Internal (5)" << QStringList{"minutes-old.txt"};
    }
    void filtersByNameIgnoringCaseAndByLevel() {
        QFETCH(QString, text);
        QFETCH(QString, level);
        QFETCH(QStringList, expected);
        QVERIFY(enter(QStringLiteral("admin")));
        QTest::keyClicks(filter(), text);
        choice(QStringLiteral("levelFilter"))->setCurrentText(level);
        // A combo box that is not editable ignores setCurrentText for a text it does not offer.
        // This check catches a missing label before the list is blamed.
        QCOMPARE(choice(QStringLiteral("levelFilter"))->currentText(), level);
        QCOMPARE(shown(), expected);
        // The total stays at 5 whatever the filter leaves; the row "both", for example, reads "1
        // of 5 shown".
        QTRY_COMPARE(shownCount(), QStringLiteral("%1 of 5 shown").arg(expected.size()));
    }

    void sortsAndKeepsTheDefaultNewestFirst() {
        QVERIFY(enter(QStringLiteral("admin")));
        QComboBox* orders = choice(QStringLiteral("fileOrder"));
        QCOMPARE(orders->currentText(), QStringLiteral("Newest first"));
        const QStringList newest{"keys.txt", "map.png", "minutes-old.txt", "plan.PDF",
                                 "Minutes.txt"};
        QCOMPARE(shown(), newest);
        orders->setCurrentText(QStringLiteral("Largest first"));
        // By size: 2000, 500, 70, 30 and 10 bytes.
        QCOMPARE(shown(), QStringList({"plan.PDF", "minutes-old.txt", "keys.txt", "Minutes.txt",
                                       "map.png"}));
        // A refresh lists anew; the order holds.
        QVERIFY(ui_->trigger(QStringLiteral("refreshAction")));
        // With the default order keys.txt would come first, so the first row alone tells whether
        // the chosen order survived.
        QCOMPARE(shown().first(), QStringLiteral("plan.PDF"));
        orders->setCurrentText(QStringLiteral("Newest first"));
        QCOMPARE(shown(), newest);
    }

    // The batch takes the ticked files the filter hides; the summary said so before.
    void downloadTakesTickedFilesTheFilterHides() {
        QVERIFY(enter(QStringLiteral("admin")));
        // One ticked file will match the filter typed next and the other will not, which gives the
        // one hidden tick in the summary.
        QVERIFY(ui_->tickRow(QStringLiteral("map.png")));
        QVERIFY(ui_->tickRow(QStringLiteral("Minutes.txt")));
        QTest::keyClicks(filter(), QStringLiteral("minutes"));
        choice(QStringLiteral("fileOrder"))->setCurrentText(QStringLiteral("Name A to Z"));
        // Case plays no part in this order: after "minutes", the '-' sorts before the '.'. An
        // order that heeded case would put the capital M first.
        QCOMPARE(shown(), QStringList({"minutes-old.txt", "Minutes.txt"}));
        QCOMPARE(shownTicks(), QStringList{"Minutes.txt"});
        QTRY_COMPARE(tickSummary(), QStringLiteral("2 ticked (1 hidden)"));

        ui_->picker->answerNext(local_->path());
        QVERIFY(ui_->trigger(QStringLiteral("downloadAction")));
        QTRY_COMPARE_WITH_TIMEOUT(ui_->infoText(),
                                  QStringLiteral("Batch Complete: Downloaded 2/2 files."),
                                  kTransferTimeoutMs);
        // QDir sorts by name with regard to case, so the capital M comes before the small m here,
        // unlike in the browser's own list.
        QCOMPARE(QDir(local_->path()).entryList(QDir::Files, QDir::Name),
                 QStringList({"Minutes.txt", "map.png"}));
        QFile map(local_->filePath(QStringLiteral("map.png")));
        QVERIFY(map.open(QIODevice::ReadOnly));
        // The hidden file arrives with its content, the ten bytes stored by prepareVault, and not
        // just as a name in the folder.
        QCOMPARE(map.readAll(), QByteArray(10, 'a'));
        // A finished batch takes its ticks away, and the summary is then empty instead of saying
        // zero.
        QTRY_COMPARE(tickSummary(), QString());
    }

    void tickAllShownThenCtrlFAndEscape() {
        QVERIFY(enter(QStringLiteral("admin")));
        choice(QStringLiteral("levelFilter"))->setCurrentText(QStringLiteral("Internal (5)"));
        // Ticks the rows the level choice leaves, minutes-old.txt and plan.PDF. The wider list
        // afterwards shows that the other three were not touched.
        ui_->screenChild<QPushButton>(QStringLiteral("tickAllShown"))->click();
        QTRY_COMPARE(tickSummary(), QStringLiteral("2 ticked"));
        choice(QStringLiteral("levelFilter"))->setCurrentText(QStringLiteral("All levels"));
        QCOMPARE(shownTicks(), QStringList({"minutes-old.txt", "plan.PDF"}));

        // Keyboard focus and shortcuts depend on the window being active, so the key presses below
        // need this to have happened.
        ui_->window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&ui_->window));
        auto* list = ui_->screenChild<QListView>(QStringLiteral("fileList"));
        // Focus is put on the list first, so that finding it in the filter afterwards proves the
        // shortcut moved it.
        list->setFocus();
        QTest::keyClick(list, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(filter()->hasFocus());
        QTest::keyClicks(filter(), QStringLiteral("Map"));
        QCOMPARE(shown(), QStringList{"map.png"});
        // Only map.png is shown and it is not ticked, so both ticks count as hidden.
        QTRY_COMPARE(tickSummary(), QStringLiteral("2 ticked (2 hidden)"));
        // Escape empties the filter and brings all five rows back; the ticks stay as they were.
        QTest::keyClick(filter(), Qt::Key_Escape);
        QCOMPARE(filter()->text(), QString());
        QCOMPARE(shown().size(), 5);
        QTRY_COMPARE(tickSummary(), QStringLiteral("2 ticked"));
    }

    // Only the labels of the files the server lists for the account: the viewer's level 5
    // lists levels 1, 3 and 5, which the browser marks PUBLIC and Internal.
    void levelChoiceOffersTheLevelsListed_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QStringList>("offered");
        QTest::newRow("viewer") << "viewer"
                                << QStringList{"All levels", "Public (1)", "Internal (5)"};
        QTest::newRow("admin") << "admin"
                               << QStringList{"All levels", "Public (1)", "Internal (5)",
                                              "Secret (7)", "Top Secret (10)"};
    }
    void levelChoiceOffersTheLevelsListed() {
        QFETCH(QString, user);
        QFETCH(QStringList, offered);
        QVERIFY(enter(user));
        QComboBox* levels = choice(QStringLiteral("levelFilter"));
        QStringList texts;
        // The labels are compared in order, from the lowest level to the highest, after the entry
        // that filters nothing.
        for (int i = 0; i < levels->count(); ++i) texts << levels->itemText(i);
        QCOMPARE(texts, offered);
        QCOMPARE(levels->currentText(), QStringLiteral("All levels"));
    }

    // A refresh offers the labels anew; the one chosen stays while it is chosen, though its
    // last file went.
    void aRefreshOffersTheLevelsListedNow() {
        QVERIFY(enter(QStringLiteral("admin")));
        // Zero stands for not found; the check after the loop stops the test before a wrong id
        // reaches setFileLevel.
        std::int64_t keys = 0;
        for (const ark::FileRecord& file : vault_->files()) {
            if (file.OriginalName == "keys.txt") keys = file.ID;
        }
        QVERIFY(keys != 0);
        QComboBox* levels = choice(QStringLiteral("levelFilter"));
        levels->setCurrentText(QStringLiteral("Top Secret (10)"));
        QCOMPARE(shown(), QStringList{"keys.txt"});

        // Level 9 is marked SECRET, so no listed file carries the TOP SECRET mark after the next
        // refresh.
        vault_->setFileLevel(keys, 9);
        QVERIFY(ui_->trigger(QStringLiteral("refreshAction")));
        QCOMPARE(levels->currentText(), QStringLiteral("Top Secret (10)"));
        // The filter still applies although nothing matches it: the list is empty and does not
        // fall back to showing everything.
        QCOMPARE(shown(), QStringList());
        // As soon as the label is no longer chosen, the following refresh may drop it.
        levels->setCurrentText(QStringLiteral("All levels"));
        QVERIFY(ui_->trigger(QStringLiteral("refreshAction")));
        QCOMPARE(levels->findText(QStringLiteral("Top Secret (10)")), -1);
        // Left are "All levels", "Public (1)", "Internal (5)" and "Secret (7)", the last now
        // covering both map.png and keys.txt.
        QCOMPARE(levels->count(), 4);

        vault_->setFileLevel(keys, 10);
        QVERIFY(ui_->trigger(QStringLiteral("refreshAction")));
        // The label returns at the end and not merely somewhere, so the order by level is kept
        // when labels are added again.
        QCOMPARE(levels->itemText(levels->count() - 1), QStringLiteral("Top Secret (10)"));
    }

    // "Untick All" takes every tick, those of files the filter hides and of files no longer
    // listed included, so the next batch takes none of them.
    void untickAllTakesHiddenAndUnlistedTicks() {
        QVERIFY(enter(QStringLiteral("admin")));
        // Stored after the login, so the browser knows it only after the refresh that follows.
        const std::int64_t gone = vault_->storeFile(QStringLiteral("gone.txt"), "g", 1);
        QVERIFY(ui_->trigger(QStringLiteral("refreshAction")));
        QVERIFY(!untickAll()->isEnabled());
        QVERIFY(ui_->tickRow(QStringLiteral("gone.txt")));
        QVERIFY(ui_->tickRow(QStringLiteral("map.png")));
        // Deleted directly in the vault's database, so the client's ticks are not told; the
        // refresh then removes the row while the tick remains.
        QVERIFY(ark::DeleteStoredFile(vault_->db(), gone).has_value());
        QVERIFY(ui_->trigger(QStringLiteral("refreshAction")));
        QTest::keyClicks(filter(), QStringLiteral("keys"));
        // The hidden count takes in both kinds: map.png, which the filter hides, and gone.txt,
        // which has no row any more.
        QTRY_COMPARE(tickSummary(), QStringLiteral("2 ticked (2 hidden)"));
        // The total counts listed files only, so gone.txt is missing here though its tick still
        // counts above.
        QCOMPARE(shownCount(), QStringLiteral("1 of 5 shown"));
        QVERIFY(untickAll()->isEnabled());
        untickAll()->click();
        QTRY_COMPARE(tickSummary(), QString());
        QVERIFY(!untickAll()->isEnabled());
        // Asks the model itself, since an empty summary alone would not prove that the id of the
        // unlisted file was dropped.
        QVERIFY(ui_->files()->tickedIds().empty());
    }

  private:
    [[nodiscard]] QLineEdit* filter() const {
        return ui_->screenChild<QLineEdit>(QStringLiteral("fileFilter"));
    }
    [[nodiscard]] QComboBox* choice(const QString& name) const {
        return ui_->screenChild<QComboBox>(name);
    }
    [[nodiscard]] QString tickSummary() const {
        return ui_->screenChild<QLabel>(QStringLiteral("tickSummary"))->text();
    }
    [[nodiscard]] QString shownCount() const {
        return ui_->screenChild<QLabel>(QStringLiteral("shownCount"))->text();
    }
    [[nodiscard]] QPushButton* untickAll() const {
        return ui_->screenChild<QPushButton>(QStringLiteral("untickAll"));
    }
    // Reads the model the view uses, so the names come out filtered and in the chosen order, as
    // the user sees them.
    [[nodiscard]] QStringList shown() const {
        const QAbstractItemModel* model =
            ui_->screenChild<QListView>(QStringLiteral("fileList"))->model();
        QStringList names;
        for (int row = 0; row < model->rowCount(); ++row) {
            names << model->index(row, 0).data(ui::FileNameRole).toString();
        }
        return names;
    }
    // Leaves out ticks on hidden files, because those have no row in this model; tickSummary is
    // where they are counted.
    [[nodiscard]] QStringList shownTicks() const {
        const QAbstractItemModel* model =
            ui_->screenChild<QListView>(QStringLiteral("fileList"))->model();
        QStringList names;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            if (index.data(Qt::CheckStateRole).toInt() == Qt::Checked) {
                names << index.data(ui::FileNameRole).toString();
            }
        }
        return names;
    }
};

ARK_QTEST_MAIN(FileFilterTest)
#include "file_filter_test.moc"
