/*
 * Runs whole exchanges between tunnel clients and the fixture's server, and checks both what each
 * call returns and what the vault holds afterwards. A test seeds users and files straight through
 * the fixture, opens one or more client connections, then compares the replies with the users
 * table, the file catalogue and the stored files. Refused commands share one test body, fed by a
 * table of callables, so each runs against the same seeded state.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>

#include "client_fixture.h"
#include "core/files/file_deletion.h"
#include "protocol/client_replies.h"

namespace ark::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;

class Exchanges : public ClientFixture {};

// The refusal and the success share one client: a rejected password must leave the connection open
// and able to carry a second login.
TEST_F(Exchanges, FailedLoginCanBeRetriedOnTheSameConnection) {
    addUser("root", "root-password", "admin", 10);
    ark::TunnelClient& client = connectClient();
    auto wrong = client.login("root", "not-the-password");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "Invalid");
    auto right = client.login("root", "root-password");
    ASSERT_TRUE(right) << right.error().message;
    EXPECT_EQ(*right, "admin");
}

TEST_F(Exchanges, ListsWhatTheSessionsLevelAllows) {
    const std::int64_t open = storeFile("open.txt", "o", 1);
    // Level 7 lies above the viewer's 5, so this entry must be missing from the list below.
    storeFile("secret.txt", "s", 7);
    const std::int64_t newest = storeFile("internal.txt", std::string(1024, 'i'), 5);

    // Without a login the call still succeeds and yields an empty list, not an error.
    ark::TunnelClient& anonymous = connectClient();
    auto none = anonymous.listFiles();
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_TRUE(none->empty());

    ark::TunnelClient& viewer = loggedIn("vera", "viewer", 5);
    auto files = viewer.listFiles();
    ASSERT_TRUE(files) << files.error().message;
    // ElementsAre checks order and completeness: the file stored last comes first, and a third
    // entry would fail the match. The level 5 file is listed for a level 5 user, so the limit is
    // inclusive.
    EXPECT_THAT(*files, ElementsAre(AllOf(Field(&FileRecord::ID, newest),
                                          Field(&FileRecord::OriginalName, "internal.txt"),
                                          Field(&FileRecord::FileSize, 1024),
                                          Field(&FileRecord::MinAccessLevel, 5)),
                                    Field(&FileRecord::ID, open)));
}

// Each administrator command, sent by a viewer, and what the vault must still hold afterwards.
struct AdminCommand {
    const char* name;
    // Receives the id of the seeded file; commands that act on users ignore it.
    std::function<Status(ark::TunnelClient&, std::int64_t fileId)> run;
    friend void PrintTo(const AdminCommand& c, std::ostream* out) { *out << c.name; }
};

// ClientFixture already brings the gtest base class, so only the parameter interface is added;
// TestWithParam would bring that base in a second time.
class AdminRefusal : public ClientFixture, public ::testing::WithParamInterface<AdminCommand> {};

TEST_P(AdminRefusal, IsReportedAndChangesNothing) {
    addUser("root", "root-password", "admin", 10);
    const std::int64_t file = storeFile("keep.txt", "k", 1);
    ark::TunnelClient& viewer = loggedIn("vera", "viewer", 5);
    // Taken after both users exist, so any later difference comes from the command under test.
    const Rows usersBefore = query("SELECT username, role, access_level, wrapped_key FROM users");

    auto refused = GetParam().run(viewer, file);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kRefusedRequest);

    EXPECT_EQ(query("SELECT username, role, access_level, wrapped_key FROM users"), usersBefore);
    EXPECT_EQ(catalogueCount(), 1);
    // The connection is still in step.
    auto files = viewer.listFiles();
    ASSERT_TRUE(files) << files.error().message;
    EXPECT_EQ(files->size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Viewer, AdminRefusal,
    ::testing::Values(
        AdminCommand{"DeleteFile", [](auto& c, auto id) { return c.deleteFile(id); }},
        AdminCommand{"AddUser", [](auto& c, auto) { return c.addUser("eve", "pw", "admin", 10); }},
        AdminCommand{"UpdateUser", [](auto& c, auto) { return c.updateUser("vera", "admin", 10); }},
        AdminCommand{"ResetPassword",
                     [](auto& c, auto) { return c.resetPassword("root", "taken"); }},
        AdminCommand{"DeleteUser", [](auto& c, auto) { return c.deleteUser("root"); }},
        AdminCommand{"ListUsers",
                     [](auto& c, auto) -> Status {
                         // The other commands return a Status already; here the list is dropped
                         // and only success or the error is passed on.
                         auto users = c.listUsers();
                         if (!users) return std::unexpected(users.error());
                         return {};
                     }}),
    [](const auto& info) { return info.param.name; });

TEST_F(Exchanges, AdministratorManagesUsersAndFiles) {
    ark::TunnelClient& admin = loggedIn("root", "admin", 10);
    const std::int64_t file = storeFile("doomed.txt", "d", 1);

    ASSERT_TRUE(admin.addUser("vera", "vera-password", "viewer", 5));
    ASSERT_TRUE(admin.updateUser("vera", "admin", 7));
    ASSERT_TRUE(admin.resetPassword("vera", "new-password"));
    auto users = admin.listUsers();
    ASSERT_TRUE(users) << users.error().message;
    EXPECT_THAT(*users, ::testing::Contains(AllOf(Field(&User::Username, "vera"),
                                                  Field(&User::Role, "admin"),
                                                  Field(&User::AccessLevel, 7))));

    // A second connection, so the administrator's session stays logged in for the deletions
    // further down.
    ark::TunnelClient& vera = connectClient();
    // The old password has to fail before the new one is tried, which shows that the reset
    // replaced it and did not merely add another.
    EXPECT_FALSE(vera.login("vera", "vera-password"));
    EXPECT_TRUE(vera.login("vera", "new-password"));

    ASSERT_TRUE(admin.deleteUser("vera"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM users WHERE username = 'vera'"), "0");
    ASSERT_TRUE(admin.deleteFile(file));
    EXPECT_EQ(catalogueCount(), 0);
    // The reply comes as soon as the entry is gone; the shred follows in the background.
    ASSERT_TRUE(WaitForShreds(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    EXPECT_TRUE(storedFiles().empty());
}

}  // namespace
}  // namespace ark::testing
