/*
 * Runs a mounted view of a real vault in a temp folder and checks what it lists, what it opens and
 * which audit rows it writes. The administrator's unlocked keys import files and change accounts
 * directly in the database, while the mount under test belongs to a viewer who logged in with a
 * password. The mount reads its time from the fixture's clock, so a refresh or the end of an audit
 * window comes only when a test moves that clock. Audit rows are read back over a separate
 * connection.
 */
#include "core/mount/mounted_vault.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/files/file_deletion.h"
#include "core/files/file_import.h"
#include "hand_made_keys.h"
#include "vault_fixture.h"

namespace ark {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Rows;

// A vault with an administrator and the viewer "alice" (level 5), and alice's mounted view of it
// on a clock the test moves.
class MountedVaultTest : public testing::VaultFixture {
  protected:
    // The order matters: the megakey comes from the first administrator's setup, the keys come
    // from the megakey, and adding alice needs those keys. The tests use the same keys for imports
    // and account changes.
    void SetUp() override {
        VaultFixture::SetUp();
        auto megakey = db().SetupFirstAdminWithMegakey("admin", "admin-pass");
        ASSERT_TRUE(megakey) << megakey.error().message;
        auto unlocked = db().RecoverWithMegakey(*megakey);
        ASSERT_TRUE(unlocked) << unlocked.error().message;
        keys = std::move(*unlocked);
        ASSERT_TRUE(db().AddUser("alice", "alice-pass", "viewer", 5, *keys));
    }

    // Writes the source outside the storage folder and imports it at the given level. A failed
    // import is recorded as a test failure and returns 0.
    std::int64_t import(const std::string& name, std::int64_t level,
                        const std::string& content = "clear bytes") {
        const fs::path source = dir.path() / "from" / name;
        fs::create_directories(source.parent_path());
        std::ofstream(source, std::ios::binary) << content;
        auto imported = ImportFile(db(), *keys, source, level);
        EXPECT_TRUE(imported) << imported.error().message;
        return imported ? imported->id : 0;
    }

    // Returns null when the login fails, so callers assert on the result before using it. The
    // clock captures the fixture, which therefore has to outlive the mount.
    std::unique_ptr<MountedVault> mountFor(const std::string& user, const std::string& password,
                                           std::chrono::milliseconds refreshAfter) {
        auto login = db().Authenticate(user, password);
        EXPECT_TRUE(login) << login.error().message;
        if (!login) return nullptr;
        return std::make_unique<MountedVault>(
            db(), std::move(*login),
            MountedVault::Options{.refreshAfter = refreshAfter, .clock = [this] { return now; }});
    }

    std::vector<std::string> names(MountedVault& vault) {
        std::vector<std::string> shown;
        for (const auto& entry : *vault.listing()) shown.push_back(entry.first);
        return shown;
    }

    // The flush comes first because the query uses another connection and sees only audit rows
    // that have reached the database.
    Rows openRows() {
        EXPECT_TRUE(db().Audit().flush());
        return query(
            "SELECT actor, details FROM audit_log WHERE action = 'MOUNT_OPEN' ORDER BY id");
    }

    VaultKeys::Snapshot keys;
    std::chrono::steady_clock::time_point now{};
};

// Alice's level 5 hides the level 7 file at first. The import and the delete stay unseen while the
// clock stands still, and show once the listing is exactly 1s old, so an age equal to refreshAfter
// already counts as due. Raising her level takes effect at the next refresh, without a new login.
TEST_F(MountedVaultTest, ShowsTheFilesOfTheAccountsLevelAndFollowsTheCatalogue) {
    import("public.txt", 1);
    const std::int64_t internal = import("internal.txt", 5);
    import("secret.txt", 7);
    const auto vault = mountFor("alice", "alice-pass", 1s);
    ASSERT_TRUE(vault);
    EXPECT_EQ(names(*vault), (std::vector<std::string>{"internal.txt", "public.txt"}));

    import("later.txt", 2);
    ASSERT_TRUE(DeleteStoredFile(db(), internal));
    EXPECT_EQ(names(*vault), (std::vector<std::string>{"internal.txt", "public.txt"}))
        << "read again before its time";
    now += 1s;
    EXPECT_EQ(names(*vault), (std::vector<std::string>{"later.txt", "public.txt"}));

    ASSERT_TRUE(db().UpdateUserAccess("alice", "viewer", 7, *keys));
    now += 1s;
    EXPECT_EQ(names(*vault), (std::vector<std::string>{"later.txt", "public.txt", "secret.txt"}));
}

TEST_F(MountedVaultTest, AnAccountDeletedOrGivenANewPasswordSeesAnEmptyFolder) {
    import("public.txt", 1);
    // With refreshAfter at 0ms the next listing reads the account again without moving the clock.
    // Both passes end with bob deleted, so that the second can add the same name again.
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted" : "new password");
        ASSERT_TRUE(db().AddUser("bob", "bob-pass", "viewer", 5, *keys));
        const auto vault = mountFor("bob", "bob-pass", 0ms);
        ASSERT_TRUE(vault);
        EXPECT_EQ(names(*vault), std::vector<std::string>{"public.txt"});
        if (deleted) {
            ASSERT_TRUE(db().DeleteUser("bob", *keys));
        } else {
            ASSERT_TRUE(db().ResetUserPassword("bob", "other-pass", *keys));
        }
        EXPECT_TRUE(names(*vault).empty());
        if (!deleted) {
            ASSERT_TRUE(db().DeleteUser("bob", *keys));
        }
    }
}

TEST_F(MountedVaultTest, OpensReadTheFileAndWriteOneRowPerFilePerMinute) {
    const std::int64_t first = import("first.txt", 1, "first's bytes");
    const std::int64_t second = import("second.txt", 1);
    const auto vault = mountFor("alice", "alice-pass", 1s);
    ASSERT_TRUE(vault);
    const auto listing = vault->listing();

    auto reader = vault->open(listing->at("first.txt"));
    ASSERT_TRUE(reader) << reader.error().message;
    Bytes out(100);
    auto got = reader->read(0, out);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(std::string(out.begin(), out.begin() + *got), "first's bytes");

    ASSERT_TRUE(vault->open(listing->at("first.txt")));
    ASSERT_TRUE(vault->open(listing->at("second.txt")));
    // The minute counts from the row written at 0s. The repeat open at 0s and the one at 59s add
    // nothing and do not extend it, so the open at 60s writes the third row.
    now += 59s;
    ASSERT_TRUE(vault->open(listing->at("first.txt")));
    EXPECT_EQ(openRows(), (Rows{{"alice", "file " + std::to_string(first)},
                                {"alice", "file " + std::to_string(second)}}));
    now += 1s;
    ASSERT_TRUE(vault->open(listing->at("first.txt")));
    EXPECT_EQ(openRows().size(), 3u);
    EXPECT_EQ(openRows().back(),
              (std::vector<std::string>{"alice", "file " + std::to_string(first)}));
}

// The container opens with the keys of its row, never with a key the mount holds on its own.
TEST_F(MountedVaultTest, ARowTheSessionHoldsNoKeyForDoesNotOpen) {
    import("public.txt", 1);
    const auto vault = mountFor("alice", "alice-pass", 1s);
    ASSERT_TRUE(vault);
    // The entry comes from a mount that can open it, and the second mount gets alice's own user
    // and credential, so the keys are the only thing it lacks.
    const MountedFile file = vault->listing()->at("public.txt");
    auto account = db().FindAccount("alice");
    ASSERT_TRUE(account && account->has_value());
    MountedVault keyless(
        db(),
        Unlocked{(*account)->user, std::make_shared<testing::HandMadeKeys>(std::nullopt),
                 (*account)->credential},
        {});
    EXPECT_TRUE(keyless.listing()->empty()) << "names that do not open are left out";
    EXPECT_FALSE(keyless.open(file));
    EXPECT_TRUE(openRows().empty());
}

TEST_F(MountedVaultTest, AFileWhoseContainerIsGoneDoesNotOpenAndWritesNoRow) {
    import("gone.txt", 1);
    const auto vault = mountFor("alice", "alice-pass", 1s);
    ASSERT_TRUE(vault);
    // The entry is taken before the container is removed, and the catalogue row stays. The open
    // therefore fails at the container, and a failed open must leave no MOUNT_OPEN row.
    const MountedFile file = vault->listing()->at("gone.txt");
    fs::remove(storageDir() / file.storedName);
    EXPECT_FALSE(vault->open(file));
    EXPECT_TRUE(openRows().empty());
}

}  // namespace
}  // namespace ark
