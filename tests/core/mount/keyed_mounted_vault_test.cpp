#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "../keys/keyed_vault_fixture.h"
#include "core/mount/mounted_vault.h"

namespace ark::testing {
namespace {

using namespace std::chrono_literals;

// A mount outlives key generations: the account's grant of a newer generation is opened at a
// refresh, so that what is added after a delete shows and opens as well.
class KeyedMountedVault : public KeyedVaultFixture {};

TEST_F(KeyedMountedVault, FilesSealedUnderANewerGenerationAreListedAndOpen) {
    ASSERT_TRUE(convert().finished);
    auto login = db().Authenticate("analyst5", "pass of five");
    ASSERT_TRUE(login) << login.error().message;
    MountedVault vault(db(), std::move(*login), MountedVault::Options{.refreshAfter = 0ms});
    ASSERT_TRUE(vault.listing()->contains("public-notes.txt"));

    ASSERT_TRUE(db().DeleteUser("officer7", *megakeySession()));
    const std::string contents = "added after officer7 left";
    addKeyedFile("after the delete.txt", 5, contents);
    ASSERT_GT(std::stoll(scalar("SELECT MAX(generation) FROM key_generations")), 1);

    const auto listing = vault.listing();
    ASSERT_TRUE(listing->contains("after the delete.txt"))
        << "a file of the newer generation is missing from the folder";
    auto reader = vault.open(listing->at("after the delete.txt"));
    ASSERT_TRUE(reader) << reader.error().message;
    Bytes out(contents.size() + 10);
    auto got = reader->read(0, out);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*got)), contents);
}

}  // namespace
}  // namespace ark::testing
