// What an account held must leave the database file with the event that takes it away: an
// attacker who reads the file's bytes, free pages included, finds none of its former grants or
// wrappings in a copy taken after.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "program_keyed_copies.h"
#include "vault_copy.h"

namespace level_reader::test_vault::program {
namespace {

// One account and two copies, before and after the event that takes something from it. What the
// account held in the first is searched for in the second.
struct TraceCase {
    const char* name;
    const char* before;
    const char* after;
    const char* username;
    bool wrappingReplaced;  // besides its grants and pending grants
};

// GoogleTest finds this overload through the namespace and prints the case's name instead of its
// raw bytes.
void PrintTo(const TraceCase& c, std::ostream* out) {
    *out << c.name;
}

// The account's rows in the copy, as the text they are stored as.
std::vector<std::string> StoredTextsOf(const fs::path& copy, const TraceCase& c) {
    std::vector<std::string> texts;
    auto opened = VaultCopy::Open(copy);
    EXPECT_TRUE(opened) << opened.error();
    if (!opened) return texts;
    // Both kinds are collected because an account that has yet to log in holds its grant as
    // pending, and the first login must remove that one too.
    for (const char* kind : {"account", "pending"}) {
        auto grants = opened->Grants(kind, c.username);
        EXPECT_TRUE(grants) << grants.error();
        for (const GrantRow& grant : grants.value_or(std::vector<GrantRow>{})) {
            texts.push_back(grant.sealedHex);
        }
    }
    auto account = opened->Account(c.username);
    EXPECT_TRUE(account && *account) << c.username;
    // The wrapping is searched for only where the event replaces it; a lowering, for one, sets no
    // new password.
    if (c.wrappingReplaced && account && *account) texts.push_back((*account)->wrappedKeyHex);
    return texts;
}

// Binary mode keeps the bytes as they are, and reading the plain file rather than querying it is
// what brings free pages into view.
std::string BytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    EXPECT_TRUE(in) << file;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ProgramTraceTest : public ::testing::TestWithParam<TraceCase> {};

TEST_P(ProgramTraceTest, NoFormerGrantOrWrappingIsLeftInTheFile) {
    const TraceCase& c = GetParam();
    const VaultCopies& vault = *ProgramKeyedCopies().vault;
    const std::vector<std::string> former = StoredTextsOf(vault.Copy(c.before), c);
    // With nothing to look for, the loop below would pass without checking anything.
    ASSERT_FALSE(former.empty()) << c.username << " held nothing in " << c.before;
    const fs::path after = vault.Copy(c.after);
    // SQLite's rollback journal keeps pages as they were before a change. One left beside the
    // database could still hold the former rows, and the search below reads the main file alone.
    ASSERT_FALSE(fs::exists(after / "vault_metadata.db-journal"));
    const std::string bytes = BytesOf(after / "vault_metadata.db");
    ASSERT_FALSE(bytes.empty());
    for (const std::string& text : former) {
        EXPECT_EQ(bytes.find(text), std::string::npos)
            << text.substr(0, 16) << "... of " << c.username << " is still in " << c.after;
    }
}

// Each case compares two neighbouring copies, so a text that is still found points to the one
// stage between them.
INSTANTIATE_TEST_SUITE_P(
    Program, ProgramTraceTest,
    ::testing::Values(TraceCase{"FirstLoginDropsTheMasterKeyWrappingAndPendingGrant", kAllWaiting,
                                kViewerKeyed, "viewer1", true},
                      TraceCase{"DeleteDropsEveryGrant", kAllKeyed, kAfterDelete, "analyst5",
                                false},
                      TraceCase{"LoweringDropsTheFormerStepsGrants", kAfterDelete,
                                kAfterLoweringTen, "director10", false},
                      TraceCase{"SecondLoweringDropsTheFormerStepsGrants", kAfterLoweringTen,
                                kAfterLoweringSeven, "officer7", false},
                      TraceCase{"ResetDropsTheOldWrappingAndGrants", kAfterLoweringSeven,
                                kAfterReset, "viewer1", true},
                      TraceCase{"ReplacementDropsTheOldWrappingAndGrants", kAfterReset,
                                kAfterReplace, "officer7", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace level_reader::test_vault::program
