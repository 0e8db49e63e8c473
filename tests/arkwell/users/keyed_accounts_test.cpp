/*
 * Checks what the user panel shows in a vault whose level keys have been converted: which accounts
 * are marked as waiting for a first login, and the note about links that are still owed. init()
 * builds and converts a vault afresh and keeps the keys recovered with the Megakey; showPanelAs()
 * then puts a session into the app and opens the panel over it. The cases find widgets by
 * objectName and poll for what may appear after the panel does. cleanup() takes things down in
 * reverse order of their making.
 */
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "arkwell/users/user_panel.h"
#include "core/keys/conversion_run.h"
#include "core/keys/key_database.h"
#include "core/keys/owed_work.h"
#include "qtest_suite.h"
#include "test_support.h"

namespace {

// Compared word for word with the tooltip and the accessible description, so a change to the
// panel's wording has to be made here as well.
const QString kWaitingCost = QStringLiteral(
    "Until its first login, this account's old wrapping still opens what it did, and whoever "
    "held the master key before the conversion can reach this account's level keys.");

}  // namespace

// The user panel of a converted vault, made afresh per case: "chief", its administrator at level
// 10, and "subject", a viewer, wait for their first login; "warden", an administrator at 7, has
// logged in since the conversion and so has its key pair.
class KeyedAccountsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestVault> vault;
    // Built over the database that vault owns, so it is declared after vault and has to be
    // destroyed before it.
    std::unique_ptr<TestUi> ui;
    // Recovered after the conversion. The keys init() starts with date from before it and serve
    // just for the set-up.
    ark::VaultKeys::Snapshot megakeyKeys;

    // Puts the session together from the stored account instead of logging in, which also lets a
    // case pair one account's name with the Megakey's keys. A QVERIFY that fails here returns from
    // this helper alone; the calling case runs on.
    void showPanelAs(ark::VaultKeys::Snapshot keys, const std::string& name) {
        const auto account = vault->db().FindAccount(name);
        QVERIFY(account && *account);
        ui->app.Keys.set(std::move(keys));
        ui->app.CurrentUser = (*account)->user;
        ui->app.LoginCredential = (*account)->credential;
        arkwell::ShowUserPanel(ui->app);
    }

    [[nodiscard]] QListWidget* accountList() const {
        return ui->screenChild<QListWidget>(QStringLiteral("userList"));
    }
    // Matches by prefix because a row's text may carry the waiting suffix. Gives null for no match
    // and also for several, so a name listed twice does not pass as found.
    [[nodiscard]] QListWidgetItem* row(const QString& startingWith) const {
        const auto found = accountList()->findItems(startingWith, Qt::MatchStartsWith);
        return found.size() == 1 ? found.front() : nullptr;
    }
    // Looks the row up again on each poll, so no item pointer is held while the list may still
    // change.
    [[nodiscard]] bool marked(const QString& name) const {
        return QTest::qWaitFor(
            [&] {
                return row(name) &&
                       row(name)->text() == name + QStringLiteral(" (waiting for first login)");
            },
            kTaskTimeoutMs);
    }
    // A null string means that no note is visible, which differs from a note with empty text.
    [[nodiscard]] QString owedNote() const {
        auto* note = ui->visible<QLabel>(QStringLiteral("owedWorkNote"));
        return note ? note->text() : QString();
    }

  private slots:
    void init() {
        vault = std::make_unique<TestVault>();
        auto megakey = vault->db().SetupFirstAdminWithMegakey("chief", "chief pass");
        QVERIFY(megakey.has_value());
        auto keys = vault->db().RecoverWithMegakey(*megakey);
        QVERIFY(keys.has_value());
        QVERIFY(vault->db().AddUser("subject", "subject pass", "viewer", 5, **keys).has_value());
        QVERIFY(vault->db().AddUser("warden", "warden pass", "admin", 7, **keys).has_value());
        vault->storeFile(**keys, "plans", randomBytes(2000), 5);
        // The accounts and the file have to exist by now: the cases are about what a conversion
        // leaves waiting for accounts that came before it.
        auto converted = ark::ProtectLevels(vault->db(), *megakey, nullptr,
                                            {.actor = "admin", .stop = {}, .progress = {}});
        QVERIFY(converted && converted->report.finished);
        // This login gives warden its key pair, so it has to follow the conversion. The session
        // itself is not kept.
        QVERIFY(vault->db().Authenticate("warden", "warden pass").has_value());
        auto reopened = vault->db().RecoverWithMegakey(*megakey);
        QVERIFY(reopened.has_value());
        megakeyKeys = std::move(*reopened);
        ui = std::make_unique<TestUi>(vault->db());
    }

    void cleanup() {
        ui.reset();
        megakeyKeys.reset();
        vault.reset();
    }

    void accountsWithoutKeysAreMarked() {
        showPanelAs(megakeyKeys, "chief");
        QVERIFY(marked(QStringLiteral("subject")));
        QVERIFY(marked(QStringLiteral("chief")));
        QListWidgetItem* subject = row(QStringLiteral("subject"));
        QCOMPARE(subject->toolTip(), kWaitingCost);
        QCOMPARE(subject->data(Qt::AccessibleTextRole).toString(),
                 QStringLiteral("subject (waiting for first login)"));
        QCOMPARE(subject->data(Qt::AccessibleDescriptionRole).toString(), kWaitingCost);
        QCOMPARE(row(QStringLiteral("warden"))->text(), QStringLiteral("warden"));
        QVERIFY(row(QStringLiteral("warden"))->toolTip().isEmpty());
        // Nothing is owed after a conversion: no note.
        QVERIFY(owedNote().isNull());
    }

    void aLevelSevenDeleteLeavesLinksForALevelTenUnlock() {
        auto warden = vault->db().Authenticate("warden", "warden pass");
        QVERIFY(warden.has_value());
        showPanelAs(warden->keys, "warden");
        QVERIFY(marked(QStringLiteral("subject")));
        const QRect place = accountList()->visualItemRect(row(QStringLiteral("subject")));
        // Item views take mouse events on their viewport, and visualItemRect() gives its rectangle
        // in the viewport's coordinates.
        QTest::mouseClick(accountList()->viewport(), Qt::LeftButton, {}, place.center());
        QVERIFY(ui->click(QStringLiteral("deleteUserButton")));
        QVERIFY(ui->clickIn(QStringLiteral("confirmDeleteDialog"), QStringLiteral("yesButton")));

        QVERIFY(QTest::qWaitFor([&] { return !owedNote().isNull(); }, kTaskTimeoutMs));
        QCOMPARE(owedNote(), QStringLiteral("Keys for levels above 7 of older files will be linked "
                                            "at the next unlock by a level-10 account, the server "
                                            "or the Megakey."));
        QVERIFY(!row(QStringLiteral("subject")));

        // The Megakey's session does what was owed: the note is gone.
        showPanelAs(megakeyKeys, "chief");
        QVERIFY(marked(QStringLiteral("chief")));
        // Opens the key database anew on each poll. A failure to open or read it counts as still
        // owed, so the wait goes on until the timeout instead of passing by mistake.
        const auto nothingOwed = [&] {
            auto keys = ark::KeyDatabase::open(vault->db().StorageDir());
            auto owed =
                keys ? ark::ReadOwedWork((*keys)->connection())
                     : ark::Result<std::vector<ark::OwedItem>>(std::unexpected(keys.error()));
            return owed && owed->empty();
        };
        QVERIFY2(QTest::qWaitFor(nothingOwed, kTaskTimeoutMs), "the links are still owed");
    }
};

ARK_QTEST_MAIN(KeyedAccountsTest)
#include "keyed_accounts_test.moc"
