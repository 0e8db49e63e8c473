// The attackers of copies that the program made itself: converted by `--protect-levels`, then
// changed through DBManager, read by the independent reader alone. An account that left, was
// lowered or reset opens nothing added after the change, with its old password or with any key
// it read out of an earlier copy.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attacker_table.h"
#include "headless/verify_command.h"
#include "program_keyed_copies.h"
#include "working_directory.h"

namespace level_reader::test_vault::program {
namespace {

using Steps = std::map<std::uint64_t, int>;

// Steps {1: step, 2: step, ..., generations: step}.
Steps Every(std::uint64_t generations, int step) {
    // Every(3, 7) gives {{1, 7}, {2, 7}, {3, 7}}. Every(0, step) gives an empty map, which the
    // Megakey test relies on for the copy taken before the conversion.
    Steps steps;
    for (std::uint64_t generation = 1; generation <= generations; ++generation) {
        steps[generation] = step;
    }
    return steps;
}

// Everything the account read out of the copies named (with its password as it stood in each,
// every pending grant its master key opened): kept, to be tried on a later copy.
std::function<Holder(const VaultCopies&)> KeysKeptFrom(std::vector<std::string> copies,
                                                       std::string username, std::string password) {
    // Nothing is extracted here, only when the returned function is called with a vault. That
    // matters because the rows and kOldMasterKey are built before any test runs. The captures are
    // by value for the same reason: the arguments of this call are gone by the time the function
    // is used.
    return [=](const VaultCopies& vault) -> Holder {
        HeldKeys kept;
        for (const std::string& copy : copies) {
            auto keys = ExtractKeys(vault.Copy(copy), Password{username, password});
            // EXPECT and not ASSERT, because an ASSERT returns without a value and so cannot stand
            // in a function that returns a Holder. A copy that yields no keys fails the test, and
            // the loop still goes on to the next copy.
            EXPECT_TRUE(keys) << username << " in " << copy << ": " << keys.error();
            if (keys) kept.Add(*keys);
        }
        return kept;
    };
}

// The level key of the newest generation alone that the account reads out of the copy: what
// reaches older generations through the links only.
std::function<Holder(const VaultCopies&)> NewestKeyKeptFrom(std::string copy, std::string username,
                                                            std::string password) {
    // Runs late and captures by value, as in KeysKeptFrom. The copy read here need not be the copy
    // attacked: a key kept from kAfterDelete is also tried on kAfterLoweringTen, where more links
    // exist.
    return [=](const VaultCopies& vault) -> Holder {
        auto keys = ExtractKeys(vault.Copy(copy), Password{username, password});
        EXPECT_TRUE(keys && !keys->levelKeys.empty()) << username << " in " << copy;
        HeldKeys newest;
        // The check above only records a failure and goes on, so this return is needed: rbegin()
        // of an empty container must not be dereferenced.
        if (!keys || keys->levelKeys.empty()) return newest;
        // The last entry in key order is the newest generation. Every older level key the account
        // read is left behind, so whatever the holder reaches in an older generation must have
        // come through links and not through an older grant.
        newest.levelKeys.insert(*keys->levelKeys.rbegin());
        // The audit key comes along, but no other kind of key does. A master key or private key
        // copied here would open grants as well, and the rows could no longer tell links from
        // grants.
        newest.auditKey = keys->auditKey;
        return newest;
    };
}

// The master key as every account held it before the conversion.
const auto kOldMasterKey = KeysKeptFrom({kBeforeConversion}, "viewer1", "one pass");

class ProgramAttackerTest : public ::testing::TestWithParam<AttackerRow> {};

// Each row is checked in both directions: the files and steps that must be reached, and the files
// that must stay closed. A row that only listed what opens would still pass if a removed account
// could read too much.
TEST_P(ProgramAttackerTest, OpensWhatItsStepAndGenerationsAllowAndNothingElse) {
    ExpectAttackerRow(*ProgramKeyedCopies().vault, GetParam());
}

// These rows are the baseline for the later suites. The account's level makes no difference to a
// reader of the copy: viewer1 at level 1 opens kTop just as director10 does, because each
// account's password leads to the same master key. There are no generations in format 1, so no
// reachedSteps are given. The rows after the conversion show which of these files each account
// loses.
INSTANTIATE_TEST_SUITE_P(BeforeConversion, ProgramAttackerTest,
                         ::testing::Values(
                             // Format 1: the levels are kept by the program alone.
                             AttackerRow{.name = "Level1OpensEveryFile",
                                         .who = PasswordOf("viewer1", "one pass"),
                                         .copy = kBeforeConversion,
                                         .format = 1,
                                         .mustOpen = {kNotice, kReport, kPlans, kTop},
                                         .holdsMasterKey = true},
                             AttackerRow{.name = "Level5OpensEveryFile",
                                         .who = PasswordOf("analyst5", "five pass"),
                                         .copy = kBeforeConversion,
                                         .format = 1,
                                         .mustOpen = {kNotice, kReport, kPlans, kTop},
                                         .holdsMasterKey = true},
                             AttackerRow{.name = "Level7OpensEveryFile",
                                         .who = PasswordOf("officer7", "seven pass"),
                                         .copy = kBeforeConversion,
                                         .format = 1,
                                         .mustOpen = {kNotice, kReport, kPlans, kTop},
                                         .holdsMasterKey = true},
                             AttackerRow{.name = "Level10OpensEveryFile",
                                         .who = PasswordOf("director10", "ten pass"),
                                         .copy = kBeforeConversion,
                                         .format = 1,
                                         .mustOpen = {kNotice, kReport, kPlans, kTop},
                                         .holdsMasterKey = true}),
                         [](const auto& info) { return std::string(info.param.name); });

// While any account waits, a pending grant can be opened with the master key, so viewer1 in
// kAllWaiting reaches step 10, and only step 1 when it goes by the catalogue. Its own first login
// brings it down to {1, 1}, but the old master key still reaches {1, 10} in kDirectorKeyed because
// one account waits. The last first login makes generation 2 and leaves no pending grant, so that
// master key then opens nothing. Step keys kept from the waiting time still open generation 1, but
// not kKeyed1 or kKeyed10, since links never lead to a newer generation.
INSTANTIATE_TEST_SUITE_P(
    FirstLogins, ProgramAttackerTest,
    ::testing::Values(
        // Every account waits and holds the master key, which opens every pending grant.
        AttackerRow{.name = "WaitingLevel1ReachesEveryPendingStep",
                    .who = PasswordOf("viewer1", "one pass"),
                    .copy = kAllWaiting,
                    .mustOpen = {kNotice, kReport, kPlans, kTop},
                    .reachedSteps = Steps{{1, 10}},
                    .holdsMasterKey = true},
        AttackerRow{.name = "WaitingLevel1ByTheCatalogue",
                    .who = PasswordOf("viewer1", "one pass"),
                    .copy = kAllWaiting,
                    .rows = Rows::Catalogue,
                    .mustOpen = {kNotice},
                    .reachedSteps = Steps{{1, 1}},
                    .holdsMasterKey = true},
        AttackerRow{.name = "OldMasterKeyReachesEveryPendingStep",
                    .who = kOldMasterKey,
                    .copy = kAllWaiting,
                    .mustOpen = {kNotice, kReport, kPlans, kTop},
                    .reachedSteps = Steps{{1, 10}},
                    .holdsMasterKey = true},
        AttackerRow{.name = "Level1KeyedOpensLevel1Only",
                    .who = PasswordOf("viewer1", "one pass"),
                    .copy = kViewerKeyed,
                    .mustOpen = {kNotice},
                    .mustNotOpen = {kReport, kPlans, kTop, kWhileWaiting},
                    .reachedSteps = Steps{{1, 1}}},
        AttackerRow{.name = "WaitingLevel7BesideAKeyedAccount",
                    .who = PasswordOf("officer7", "seven pass"),
                    .copy = kViewerKeyed,
                    .mustOpen = {kNotice, kReport, kPlans, kTop, kWhileWaiting},
                    .reachedSteps = Steps{{1, 10}},
                    .holdsMasterKey = true},
        AttackerRow{.name = "Level5KeyedOpensUpToFive",
                    .who = PasswordOf("analyst5", "five pass"),
                    .copy = kAnalystKeyed,
                    .mustOpen = {kNotice, kReport},
                    .mustNotOpen = {kPlans, kTop, kWhileWaiting},
                    .reachedSteps = Steps{{1, 5}}},
        AttackerRow{.name = "Level7KeyedOpensUpToSeven",
                    .who = PasswordOf("officer7", "seven pass"),
                    .copy = kOfficerKeyed,
                    .mustOpen = {kNotice, kReport, kPlans, kWhileWaiting},
                    .mustNotOpen = {kTop},
                    .reachedSteps = Steps{{1, 7}}},
        AttackerRow{.name = "Level10KeyedOpensAll",
                    .who = PasswordOf("director10", "ten pass"),
                    .copy = kDirectorKeyed,
                    .mustOpen = {kNotice, kReport, kPlans, kTop, kWhileWaiting},
                    .reachedSteps = Steps{{1, 10}}},
        AttackerRow{.name = "OldMasterKeyWhileOneAccountWaits",
                    .who = kOldMasterKey,
                    .copy = kDirectorKeyed,
                    .mustOpen = {kNotice, kReport, kPlans, kTop, kWhileWaiting},
                    .reachedSteps = Steps{{1, 10}},
                    .holdsMasterKey = true},
        // The last first login closes the gap: generation 2, no pending grant left.
        AttackerRow{
            .name = "OldMasterKeyOpensNothingOnceNoAccountWaits",
            .who = kOldMasterKey,
            .copy = kAllKeyed,
            .mustNotOpen = {kNotice, kReport, kPlans, kTop, kWhileWaiting, kKeyed1, kKeyed10},
            .holdsMasterKey = true},
        AttackerRow{.name = "PendingKeysOfTheWaitingTimeNeverReachGeneration2",
                    .who = KeysKeptFrom({kAllWaiting}, "viewer1", "one pass"),
                    .copy = kAllKeyed,
                    .mustOpen = {kNotice, kReport, kPlans, kTop, kWhileWaiting},
                    .mustNotOpen = {kKeyed1, kKeyed10},
                    .reachedSteps = Steps{{1, 10}},
                    .holdsMasterKey = true},
        AttackerRow{.name = "Level1OfBothGenerations",
                    .who = PasswordOf("viewer1", "one pass"),
                    .copy = kAllKeyed,
                    .mustOpen = {kNotice, kKeyed1},
                    .mustNotOpen = {kReport, kPlans, kTop, kWhileWaiting, kKeyed10},
                    .reachedSteps = Every(2, 1)}),
    [](const auto& info) { return std::string(info.param.name); });

// The kept keys of analyst5 stop at {1, 5} and {2, 5}. They do not open kAfterDelete5, although
// its step is 5, because it is sealed to generation 3. The level-10 rows separate grants from
// links. With all its grants director10 reaches 10 in each generation, but its newest key alone
// goes from {3, 10} through link 7 to {2, 7} and {1, 7}, which leaves kTop and kKeyed10 closed.
// The same key tried on kAfterLoweringTen reaches step 10 of both, since the owed links have been
// added there, yet nothing of generation 4.
INSTANTIATE_TEST_SUITE_P(
    Delete, ProgramAttackerTest,
    ::testing::Values(
        // analyst5 deleted by officer7, a level-7 administrator: generation 3.
        AttackerRow{.name = "DeletedAccountsPasswordOpensNothing",
                    .who = PasswordOf("analyst5", "five pass"),
                    .copy = kAfterDelete,
                    .mustNotOpen = {kNotice, kReport, kPlans, kTop, kWhileWaiting, kKeyed1,
                                    kKeyed10, kAfterDelete5},
                    .unlocks = false},
        AttackerRow{.name = "DeletedAccountsKeptKeysOpenNothingAddedAfter",
                    .who = KeysKeptFrom({kAnalystKeyed, kAllKeyed}, "analyst5", "five pass"),
                    .copy = kAfterDelete,
                    .mustOpen = {kNotice, kReport, kKeyed1},
                    .mustNotOpen = {kPlans, kTop, kWhileWaiting, kKeyed10, kAfterDelete5},
                    .reachedSteps = Every(2, 5)},
        AttackerRow{.name = "TheDeletingLevel7AdministratorHoldsSeven",
                    .who = PasswordOf("officer7", "seven pass"),
                    .copy = kAfterDelete,
                    .mustOpen = {kNotice, kReport, kPlans, kWhileWaiting, kKeyed1, kAfterDelete5},
                    .mustNotOpen = {kTop, kKeyed10},
                    .reachedSteps = Every(3, 7)},
        AttackerRow{.name = "Level10ReachesOlderTopStepsThroughItsOlderGrants",
                    .who = PasswordOf("director10", "ten pass"),
                    .copy = kAfterDelete,
                    .mustOpen = {kNotice, kReport, kPlans, kTop, kWhileWaiting, kKeyed1, kKeyed10,
                                 kAfterDelete5},
                    .reachedSteps = Every(3, 10)},
        // The delete by a level-7 administrator links steps 1 to 7 only.
        AttackerRow{.name = "NewestTopKeyReachesOlderGenerationsAtSevenWhileLinksAreOwed",
                    .who = NewestKeyKeptFrom(kAfterDelete, "director10", "ten pass"),
                    .copy = kAfterDelete,
                    .mustOpen = {kNotice, kReport, kPlans, kWhileWaiting, kKeyed1, kAfterDelete5},
                    .mustNotOpen = {kTop, kKeyed10},
                    .reachedSteps = Steps{{1, 7}, {2, 7}, {3, 10}}},
        AttackerRow{.name = "NewestTopKeyReachesEveryOlderStepOnceALevel10UnlockLinkedThem",
                    .who = NewestKeyKeptFrom(kAfterDelete, "director10", "ten pass"),
                    .copy = kAfterLoweringTen,
                    .mustOpen = {kNotice, kReport, kPlans, kTop, kWhileWaiting, kKeyed1, kKeyed10,
                                 kAfterDelete5},
                    .mustNotOpen = {kAfterLoweringTen7},
                    .reachedSteps = Every(3, 10)}),
    [](const auto& info) { return std::string(info.param.name); });

// Read with its password, the lowered account gets the lower step in older generations too, so
// director10 no longer opens kTop from kAfterLoweringTen. Keys kept from earlier copies cannot be
// taken back: they hold generations 1 to 3 at step 10. They also reach {4, 5}, because lowering
// leaves the account able to open its new grant, which is at 5. So kAfterLoweringTen7, at step 7
// of generation 4, stays closed. For officer7 the same reasoning gives step 7 up to generation 4
// and step 1 in generation 5.
INSTANTIATE_TEST_SUITE_P(
    Lowering, ProgramAttackerTest,
    ::testing::Values(
        // director10 lowered to 5 by chief: generation 4.
        AttackerRow{.name = "LoweredFromTenHoldsFiveOfEveryGeneration",
                    .who = PasswordOf("director10", "ten pass"),
                    .copy = kAfterLoweringTen,
                    .mustOpen = {kNotice, kReport, kKeyed1, kAfterDelete5},
                    .mustNotOpen = {kPlans, kTop, kWhileWaiting, kKeyed10, kAfterLoweringTen7},
                    .reachedSteps = Every(4, 5)},
        AttackerRow{.name = "LoweredFromTensKeptKeysOpenNothingAddedAbove5After",
                    .who = KeysKeptFrom({kDirectorKeyed, kAllKeyed, kAfterDelete}, "director10",
                                        "ten pass"),
                    .copy = kAfterLoweringTen,
                    .mustOpen = {kNotice, kReport, kPlans, kTop, kWhileWaiting, kKeyed1, kKeyed10,
                                 kAfterDelete5},
                    .mustNotOpen = {kAfterLoweringTen7},
                    .reachedSteps = Steps{{1, 10}, {2, 10}, {3, 10}, {4, 5}}},
        // officer7 lowered to 1 by chief: generation 5.
        AttackerRow{.name = "LoweredFromSevenHoldsOneOfEveryGeneration",
                    .who = PasswordOf("officer7", "seven pass"),
                    .copy = kAfterLoweringSeven,
                    .mustOpen = {kNotice, kKeyed1},
                    .mustNotOpen = {kReport, kPlans, kTop, kWhileWaiting, kKeyed10, kAfterDelete5,
                                    kAfterLoweringTen7, kAfterLoweringSeven5},
                    .reachedSteps = Every(5, 1)},
        AttackerRow{
            .name = "LoweredFromSevensKeptKeysOpenNothingAddedAbove1After",
            .who = KeysKeptFrom({kOfficerKeyed, kAfterLoweringTen}, "officer7", "seven pass"),
            .copy = kAfterLoweringSeven,
            .mustOpen = {kNotice, kReport, kPlans, kWhileWaiting, kKeyed1, kAfterDelete5,
                         kAfterLoweringTen7},
            .mustNotOpen = {kTop, kKeyed10, kAfterLoweringSeven5},
            .reachedSteps = Steps{{1, 7}, {2, 7}, {3, 7}, {4, 7}, {5, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike a lowering, a reset or replacement changes the key pair, so kept keys cannot open the new
// grant. It counts as one refused key, and the reached steps end one generation short: viewer1 has
// Every(5, 1) while the copy has 6. The old officer7 keeps step 7 of generations 1 to 4 and step 1
// of 5 and 6, from before and after its lowering. The new account of that name starts from a grant
// at step 7 of generation 7 and still reaches the older ones, kAfterLoweringSeven5 included.
INSTANTIATE_TEST_SUITE_P(
    ResetAndReplacement, ProgramAttackerTest,
    ::testing::Values(
        // viewer1's password reset by chief: generation 6.
        AttackerRow{
            .name = "ResetAccountsOldPasswordOpensNothing",
            .who = PasswordOf("viewer1", "one pass"),
            .copy = kAfterReset,
            .mustNotOpen = {kNotice, kReport, kPlans, kTop, kWhileWaiting, kKeyed1, kKeyed10,
                            kAfterDelete5, kAfterLoweringTen7, kAfterLoweringSeven5, kAfterReset1},
            .unlocks = false},
        AttackerRow{.name = "ResetAccountsKeptKeysOpenNothingAddedAfter",
                    .who = KeysKeptFrom({kViewerKeyed, kAfterLoweringSeven}, "viewer1", "one pass"),
                    .copy = kAfterReset,
                    .mustOpen = {kNotice, kKeyed1},
                    .mustNotOpen = {kReport, kPlans, kTop, kWhileWaiting, kKeyed10, kAfterDelete5,
                                    kAfterLoweringTen7, kAfterLoweringSeven5, kAfterReset1},
                    .reachedSteps = Every(5, 1),
                    .refusedKeys = 1},  // its new grant, boxed to its new key pair
        AttackerRow{.name = "ResetAccountsNewPassword",
                    .who = PasswordOf("viewer1", kViewerResetPassword),
                    .copy = kAfterReset,
                    .mustOpen = {kNotice, kKeyed1, kAfterReset1},
                    .mustNotOpen = {kReport, kPlans, kTop, kWhileWaiting, kKeyed10, kAfterDelete5,
                                    kAfterLoweringTen7, kAfterLoweringSeven5},
                    .reachedSteps = Every(6, 1)},
        // officer7 replaced by a new account of that name at 7 by chief: generation 7.
        AttackerRow{.name = "ReplacedAccountsOldPasswordOpensNothing",
                    .who = PasswordOf("officer7", "seven pass"),
                    .copy = kAfterReplace,
                    .mustNotOpen = {kNotice, kReport, kPlans, kTop, kWhileWaiting, kKeyed1,
                                    kKeyed10, kAfterDelete5, kAfterLoweringTen7,
                                    kAfterLoweringSeven5, kAfterReset1, kAfterReplace7},
                    .unlocks = false},
        AttackerRow{.name = "ReplacedAccountsKeptKeysOpenNothingAddedAfter",
                    .who = KeysKeptFrom({kAfterLoweringTen, kAfterReset}, "officer7", "seven pass"),
                    .copy = kAfterReplace,
                    .mustOpen = {kNotice, kReport, kPlans, kWhileWaiting, kKeyed1, kAfterDelete5,
                                 kAfterLoweringTen7, kAfterReset1},
                    .mustNotOpen = {kTop, kKeyed10, kAfterLoweringSeven5, kAfterReplace7},
                    .reachedSteps = Steps{{1, 7}, {2, 7}, {3, 7}, {4, 7}, {5, 1}, {6, 1}},
                    .refusedKeys = 1},  // the new account's grant
        AttackerRow{
            .name = "TheNewAccountOfThatNameReachesSevenOfEveryGeneration",
            .who = PasswordOf("officer7", kOfficerReplacedPassword),
            .copy = kAfterReplace,
            .mustOpen = {kNotice, kReport, kPlans, kWhileWaiting, kKeyed1, kAfterDelete5,
                         kAfterLoweringTen7, kAfterLoweringSeven5, kAfterReset1, kAfterReplace7},
            .mustNotOpen = {kTop, kKeyed10},
            .reachedSteps = Every(7, 7)},
        AttackerRow{.name = "LoweredToFiveAtTheEnd",
                    .who = PasswordOf("director10", "ten pass"),
                    .copy = kAfterReplace,
                    .mustOpen = {kNotice, kReport, kKeyed1, kAfterDelete5, kAfterLoweringSeven5,
                                 kAfterReset1},
                    .mustNotOpen = {kPlans, kTop, kWhileWaiting, kKeyed10, kAfterLoweringTen7,
                                    kAfterReplace7},
                    .reachedSteps = Every(7, 5)},
        AttackerRow{.name = "Level10AtTheEndOpensAll",
                    .who = PasswordOf("chief", "chief pass"),
                    .copy = kAfterReplace,
                    .mustOpen = {kNotice, kReport, kPlans, kTop, kWhileWaiting, kKeyed1, kKeyed10,
                                 kAfterDelete5, kAfterLoweringTen7, kAfterLoweringSeven5,
                                 kAfterReset1, kAfterReplace7},
                    .reachedSteps = Every(7, 10)},
        AttackerRow{.name = "OldMasterKeyOpensNothingAtTheEnd",
                    .who = kOldMasterKey,
                    .copy = kAfterReplace,
                    .mustNotOpen = {kNotice, kReport, kPlans, kTop, kWhileWaiting, kKeyed1,
                                    kKeyed10, kAfterDelete5, kAfterLoweringTen7,
                                    kAfterLoweringSeven5, kAfterReset1, kAfterReplace7},
                    .holdsMasterKey = true}),
    [](const auto& info) { return std::string(info.param.name); });

// Every copy, with the number of generations it must hold.
struct CopyCase {
    // Used as the last part of the test's name, so it must be unique in the suite and hold no
    // spaces or punctuation, unlike the copy's own name.
    const char* name;
    // Has to be a key of filesOf as well as a copy in the vault, because the Megakey test looks it
    // up in both.
    const char* copy;
    // Zero marks the copy from before the conversion and makes the test expect format 1. Any other
    // number means format 2.
    std::uint64_t generations;
};

// GoogleTest finds this by the argument's type, so it has to stay in the same namespace as
// CopyCase. Without it a failure would print the bytes of the struct, pointers included, instead
// of the case's name.
void PrintTo(const CopyCase& c, std::ostream* out) {
    *out << c.name;
}

class ProgramCopyTest : public ::testing::TestWithParam<CopyCase> {};

// The expected steps also fix the number of generations: a copy with one too many or too few does
// not match Every(generations, 10). The Megakey must reach step 10 even in kAfterDelete, where the
// links of generation 3 end at 7, so it cannot depend on the links from the newest generation
// alone.
TEST_P(ProgramCopyTest, TheMegakeyOpensEveryFileAtEveryStepOfEveryGeneration) {
    const CopyCase& c = GetParam();
    const ProgramCopies& copies = ProgramKeyedCopies();
    // The files come from the record kept with the copies and not from a list written here, so a
    // file added to a copy is checked without a change to this test. A copy missing from filesOf
    // makes at() throw, which fails the test instead of checking no files.
    ExpectAttackerRow(*copies.vault, AttackerRow{.name = c.name,
                                                 .who = TheMegakey,
                                                 .copy = c.copy,
                                                 .format = c.generations == 0 ? 1 : 2,
                                                 .mustOpen = copies.filesOf.at(c.copy),
                                                 .reachedSteps = Every(c.generations, 10),
                                                 .holdsMasterKey = true});
}

// The program's own check of the copy, audit chain included, as `arkwell --verify` runs it.
TEST_P(ProgramCopyTest, VerifyFindsNoProblemAndTheAuditChainHolds) {
    ProgramCopies& copies = ProgramKeyedCopies();
    // On a copy of its own: unlocking with the Megakey does owed work in the folder.
    const fs::path& copy = copies.vault->TakeCopy(std::string("verified ") + GetParam().copy,
                                                  copies.vault->Copy(GetParam().copy));
    // None of the arguments of runVerify names the copy, so the working directory is what points
    // it there. The object needs a name: a temporary would be destroyed at the end of this
    // statement, before the check runs.
    WorkingDirectory here(copy.parent_path());
    EXPECT_EQ(headless::runVerify("arkwell", copies.megakeyFile, false, ""), 0);
}

// The count stays at 1 through the single first logins and becomes 2 with the last of them. After
// that each change adds exactly one, also the replacement, which removes an account and creates
// another but only goes from 6 to 7. A new copy needs a line here, or neither its files nor its
// audit chain are checked with the Megakey.
INSTANTIATE_TEST_SUITE_P(Program, ProgramCopyTest,
                         ::testing::Values(CopyCase{"BeforeConversion", kBeforeConversion, 0},
                                           CopyCase{"AllWaiting", kAllWaiting, 1},
                                           CopyCase{"Level1Keyed", kViewerKeyed, 1},
                                           CopyCase{"Level5Keyed", kAnalystKeyed, 1},
                                           CopyCase{"Level7Keyed", kOfficerKeyed, 1},
                                           CopyCase{"Level10Keyed", kDirectorKeyed, 1},
                                           CopyCase{"AllKeyed", kAllKeyed, 2},
                                           CopyCase{"AfterDelete", kAfterDelete, 3},
                                           CopyCase{"AfterLoweringTen", kAfterLoweringTen, 4},
                                           CopyCase{"AfterLoweringSeven", kAfterLoweringSeven, 5},
                                           CopyCase{"AfterReset", kAfterReset, 6},
                                           CopyCase{"AfterReplace", kAfterReplace, 7}),
                         [](const auto& info) { return std::string(info.param.name); });

// The status was recorded when the copies were made, so the conversion is not started again here.
// Checked by itself, a failed conversion shows up under its own name and not only as many failing
// attacker rows.
TEST(ProgramConversion, TheHeadlessCommandConvertsEveryFile) {
    EXPECT_EQ(ProgramKeyedCopies().conversionStatus, 0);
}

}  // namespace
}  // namespace level_reader::test_vault::program
