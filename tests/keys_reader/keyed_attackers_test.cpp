// The attackers of keyed copies: a vault made by the program, converted and changed by the
// document's rules (KeyedVaultWriter), then read by the independent reader alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "attacker_table.h"
#include "core/container/container.h"
#include "core/crypto/crypto.h"
#include "core/keys/key_database.h"
#include "core/keys/level_keys_setup.h"
#include "keyed_vault_writer.h"
#include "vault_copies.h"

namespace level_reader::test_vault {
namespace {

// The four names up to kTop must exist in the vault that VaultCopies makes, because nothing here
// adds them and their ids are looked up by name. MakeKeyedCopies adds the other three.
const std::string kNotice = "notice.txt";                // level 1, generation 1
const std::string kReport = "report 5.pdf";              // 5, generation 1
const std::string kPlans = "plans.odt";                  // 7, generation 1
// The escapes spell two accented letters in UTF-8. A hex escape takes in every hex digit that
// follows it, so this literal works only because the next letters, l and v, are not hex digits.
const std::string kTop = "top \xc3\xa9l\xc3\xa8ve.bin";  // 10, generation 1
const std::string kAfterDelete = "after delete 5.txt";   // 5, generation 2
// Level 7, generation 3: above the step 5 that officer7 holds once it is lowered.
const std::string kAfterLowering = "after lowering 7.txt";
// Level 1, sealed under the master key itself, so it belongs to no generation.
const std::string kOlderImport = "older version 1.txt";  // 7, generation 3

// Copies while every account waits, once all but officer7 logged in, after director10 deleted
// analyst5 (generation 2), after officer7's first login and its lowering to 5 by director10
// (generation 3), after viewer1's lowering to 0 (generation 4), after officer7's password reset
// (generation 5), and after an import by a program of format 1; the first two changes add a file
// that their victim must not open.
std::unique_ptr<VaultCopies> MakeKeyedCopies() {
    // The writer changes the one folder "work" in place, and each later TakeCopy keeps its state
    // at that moment. The order of the calls therefore decides which generation and which files a
    // copy has, and the expectations of the suites below depend on it. The checks are EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    auto vault = std::make_unique<VaultCopies>();
    const fs::path work = vault->TakeCopy("work", vault->Storage());
    auto writer = KeyedVaultWriter::Convert(work, vault->Megakey());
    EXPECT_TRUE(writer) << writer.error();
    // Even a failed conversion returns the vault, so that KeyedCopies has an object to
    // dereference.
    if (!writer) return vault;
    vault->TakeCopy("all waiting", work);
    // officer7 is missing from this list, so its wrapped key still holds the master key and its
    // grant stays pending in "converted" and "after delete". The rows for a waiting level 7
    // account rely on that.
    for (const char* name : {"chief", "viewer1", "analyst5", "director10"}) {
        // Each name but chief must be found in kAccounts. Otherwise password stays null, and the
        // std::string that FirstLogin takes cannot be made from a null pointer.
        const char* password = std::string(name) == "chief" ? "chief pass" : nullptr;
        for (const Account& account : kAccounts) {
            if (account.username == std::string(name)) password = account.password;
        }
        auto logged = writer->FirstLogin(name, password);
        EXPECT_TRUE(logged) << name << ": " << logged.error();
    }
    vault->TakeCopy("converted", work);

    // AddFile seals for the newest generation, so the moment of this call decides who can open the
    // file. If it fails, the failure is recorded and id 0 is registered, and the setup goes on.
    auto add = [&](const std::string& name, std::int64_t level) {
        const StoredFile file{name, level, "added after: " + name};
        auto id = writer->AddFile(file.name, file.contents, file.level);
        EXPECT_TRUE(id) << name << ": " << id.error();
        vault->Register(id.value_or(0), file);
    };
    // The 10 is the step of the acting director10, so links for all ten steps lead from generation
    // 2 back to generation 1. officer7, still waiting, has no public key yet and gets no grant of
    // generation 2.
    auto changed = writer->DeleteAccount("analyst5", 10);
    EXPECT_TRUE(changed) << changed.error();
    add(kAfterDelete, 5);
    vault->TakeCopy("after delete", work);

    // The login has to come before the lowering: LowerAccount deletes the account's grants,
    // pending ones included, and a new generation is granted only to accounts with a public key.
    // Afterwards officer7 holds step 5 of generation 3 and follows the links to step 5 of
    // generations 2 and 1, so it opens kReport (5) but no longer kPlans (7).
    changed = writer->FirstLogin("officer7", "seven pass");
    if (changed) changed = writer->LowerAccount("officer7", 5, 10);
    EXPECT_TRUE(changed) << changed.error();
    add(kAfterLowering, 7);
    vault->TakeCopy("after lowering", work);

    // Level 0 has no step, so the new grant of viewer1 carries the audit key alone, and there is
    // no level key from which a link could be opened.
    changed = writer->LowerAccount("viewer1", 0, 10);
    EXPECT_TRUE(changed) << changed.error();
    vault->TakeCopy("level 0", work);

    changed = writer->ResetPassword("officer7", "new seven", 10);
    EXPECT_TRUE(changed) << changed.error();
    vault->TakeCopy("after reset", work);

    // A program of format 1 still imports under the master key (the Megakey opens it): it knows
    // nothing of the key tables and writes the row as the original format does.
    auto opened = ark::InitDB(work.parent_path());
    EXPECT_TRUE(opened) << opened.error().message;
    auto keyTables = ark::KeyDatabase::open(work);
    EXPECT_TRUE(keyTables) << keyTables.error().message;
    // The conversion leaves the megakey_wrapped_master row in config as it was, which is why the
    // Megakey still leads to the master key here.
    auto masterKey =
        ark::MasterKeyOfMegakey((*keyTables)->connection(), ark::HashMegakey(vault->Megakey()));
    EXPECT_TRUE(masterKey) << masterKey.error().message;
    const StoredFile older{kOlderImport, 1, "imported by a program of format 1"};
    const fs::path source = vault->Folder() / older.name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before EncryptFileStream reads it.
    std::ofstream(source, std::ios::binary) << older.contents;
    auto container = ark::EncryptFileStream(*masterKey, source, work);
    EXPECT_TRUE(container) << container.error().message;
    // The master key fills both key places, and the container was encrypted with it too, so the
    // row depends on no level key. The KeyedOlderImport test expects it to read back as format 1.
    auto id = (*opened)->AddFileRecord(older.name, container->path.filename().string(),
                                       container->clearSize, older.level,
                                       ark::NewFileKeys{*masterKey, *masterKey, false});
    EXPECT_TRUE(id) << id.error().message;
    vault->Register(id.value_or(0), older);
    vault->TakeCopy("older version import", work);
    return vault;
}

// Made once for the suites below.
VaultCopies& KeyedCopies() {
    // Built at the first call, so while a test runs and its EXPECT failures are reported there,
    // and then shared. Tests must not change the copies in place, since later tests read the same
    // ones.
    static const std::unique_ptr<VaultCopies> vault = MakeKeyedCopies();
    return *vault;
}

class KeyedAttackerTest : public ::testing::TestWithParam<AttackerRow> {};

TEST_P(KeyedAttackerTest, OpensWhatItsStepAndGenerationsAllowAndNothingElse) {
    ExpectAttackerRow(KeyedCopies(), GetParam());
}

using Steps = std::map<std::uint64_t, int>;

// reachedSteps maps a generation to the highest step whose key the holder gets there, and a file
// opens when its own step is not above that. With {1, 5}, kReport (generation 1, step 5) opens and
// kPlans (step 7) stays shut. A generation missing from the map is out of reach: officer7 in
// "after delete" has only {1, 7}, so kAfterDelete stays shut although its step is just 5. The two
// rows of viewer1 in "all waiting" differ only in Rows: Attacker reaches step 10 there, Catalogue
// step 1.
INSTANTIATE_TEST_SUITE_P(
    Keyed, KeyedAttackerTest,
    ::testing::Values(
        // Waiting accounts hold the master key, which opens every pending grant.
        AttackerRow{.name = "WaitingLevel1WithTheMasterKeyOpensEveryPendingStep",
                    .who = PasswordOf("viewer1", "one pass"),
                    .copy = "all waiting",
                    .rows = Rows::Attacker,
                    .mustOpen = {kNotice, kReport, kPlans, kTop},
                    .reachedSteps = Steps{{1, 10}},
                    .holdsMasterKey = true},
        AttackerRow{.name = "WaitingLevel1ByTheCatalogue",
                    .who = PasswordOf("viewer1", "one pass"),
                    .copy = "all waiting",
                    .rows = Rows::Catalogue,
                    .mustOpen = {kNotice},
                    .reachedSteps = Steps{{1, 1}},
                    .holdsMasterKey = true},
        AttackerRow{.name = "Level1OpensLevel1Only",
                    .who = PasswordOf("viewer1", "one pass"),
                    .copy = "converted",
                    .rows = Rows::Attacker,
                    .mustOpen = {kNotice},
                    .mustNotOpen = {kReport, kPlans, kTop},
                    .reachedSteps = Steps{{1, 1}}},
        AttackerRow{.name = "Level5OpensUpToFive",
                    .who = PasswordOf("analyst5", "five pass"),
                    .copy = "converted",
                    .rows = Rows::Attacker,
                    .mustOpen = {kNotice, kReport},
                    .mustNotOpen = {kPlans, kTop},
                    .reachedSteps = Steps{{1, 5}}},
        AttackerRow{.name = "WaitingLevel7OpensUpToSeven",
                    .who = PasswordOf("officer7", "seven pass"),
                    .copy = "converted",
                    .rows = Rows::Attacker,
                    .mustOpen = {kNotice, kReport, kPlans},
                    .mustNotOpen = {kTop},
                    .reachedSteps = Steps{{1, 7}},
                    .holdsMasterKey = true},
        AttackerRow{.name = "Level10OpensAll",
                    .who = PasswordOf("director10", "ten pass"),
                    .copy = "converted",
                    .rows = Rows::Attacker,
                    .mustOpen = {kNotice, kReport, kPlans, kTop},
                    .reachedSteps = Steps{{1, 10}}},
        AttackerRow{.name = "MegakeyOpensAllConverted",
                    .who = TheMegakey,
                    .copy = "converted",
                    .rows = Rows::Catalogue,
                    .mustOpen = {kNotice, kReport, kPlans, kTop},
                    .reachedSteps = Steps{{1, 10}},
                    .holdsMasterKey = true},
        AttackerRow{.name = "WrongPasswordOfAConvertedAccount",
                    .who = PasswordOf("director10", "one pass"),
                    .copy = "converted",
                    .rows = Rows::Attacker,
                    .mustNotOpen = {kNotice, kReport, kPlans, kTop},
                    .unlocks = false},
        // analyst5 deleted: generation 2.
        AttackerRow{.name = "DeletedAccountInALaterCopy",
                    .who = PasswordOf("analyst5", "five pass"),
                    .copy = "after delete",
                    .rows = Rows::Attacker,
                    .mustNotOpen = {kNotice, kReport, kPlans, kTop, kAfterDelete},
                    .unlocks = false},
        AttackerRow{.name = "Level1ReachesOlderFilesThroughLinks",
                    .who = PasswordOf("viewer1", "one pass"),
                    .copy = "after delete",
                    .rows = Rows::Attacker,
                    .mustOpen = {kNotice},
                    .mustNotOpen = {kReport, kPlans, kTop, kAfterDelete},
                    .reachedSteps = Steps{{1, 1}, {2, 1}}},
        AttackerRow{.name = "TheMasterKeyNeverReachesGeneration2",
                    .who = PasswordOf("officer7", "seven pass"),
                    .copy = "after delete",
                    .rows = Rows::Attacker,
                    .mustOpen = {kNotice, kReport, kPlans},
                    .mustNotOpen = {kTop, kAfterDelete},
                    .reachedSteps = Steps{{1, 7}},
                    .holdsMasterKey = true},
        AttackerRow{.name = "Level10AfterTheDelete",
                    .who = PasswordOf("director10", "ten pass"),
                    .copy = "after delete",
                    .rows = Rows::Attacker,
                    .mustOpen = {kNotice, kReport, kPlans, kTop, kAfterDelete},
                    .reachedSteps = Steps{{1, 10}, {2, 10}}},
        // officer7 lowered to 5: generation 3.
        AttackerRow{.name = "LoweredAccountHoldsItsNewStepOnly",
                    .who = PasswordOf("officer7", "seven pass"),
                    .copy = "after lowering",
                    .rows = Rows::Attacker,
                    .mustOpen = {kNotice, kReport, kAfterDelete},
                    .mustNotOpen = {kPlans, kTop, kAfterLowering},
                    .reachedSteps = Steps{{1, 5}, {2, 5}, {3, 5}}},
        AttackerRow{.name = "Level1AfterTheLowering",
                    .who = PasswordOf("viewer1", "one pass"),
                    .copy = "after lowering",
                    .rows = Rows::Attacker,
                    .mustOpen = {kNotice},
                    .mustNotOpen = {kReport, kPlans, kTop, kAfterDelete, kAfterLowering},
                    .reachedSteps = Steps{{1, 1}, {2, 1}, {3, 1}}},
        AttackerRow{.name = "MegakeyOpensEveryGeneration",
                    .who = TheMegakey,
                    .copy = "after lowering",
                    .rows = Rows::Attacker,
                    .mustOpen = {kNotice, kReport, kPlans, kTop, kAfterDelete, kAfterLowering},
                    .reachedSteps = Steps{{1, 10}, {2, 10}, {3, 10}},
                    .holdsMasterKey = true},
        // viewer1 lowered to 0 (generation 4): an account below level 1 holds no level key.
        AttackerRow{.name = "LevelZeroHoldsTheAuditKeyOnly",
                    .who = PasswordOf("viewer1", "one pass"),
                    .copy = "level 0",
                    .rows = Rows::Attacker,
                    .mustNotOpen = {kNotice, kReport, kPlans, kTop, kAfterDelete, kAfterLowering}},
        AttackerRow{.name = "MegakeyAfterALoweringToZero",
                    .who = TheMegakey,
                    .copy = "level 0",
                    .rows = Rows::Attacker,
                    .mustOpen = {kNotice, kReport, kPlans, kTop, kAfterDelete, kAfterLowering},
                    .reachedSteps = Steps{{1, 10}, {2, 10}, {3, 10}, {4, 10}},
                    .holdsMasterKey = true},
        // officer7's password reset (generation 5): the old password opens no wrapping.
        AttackerRow{.name = "ResetAccountsOldPassword",
                    .who = PasswordOf("officer7", "seven pass"),
                    .copy = "after reset",
                    .rows = Rows::Attacker,
                    .mustNotOpen = {kNotice, kReport, kPlans, kTop, kAfterDelete, kAfterLowering},
                    .unlocks = false},
        AttackerRow{.name = "ResetAccountsNewPassword",
                    .who = PasswordOf("officer7", "new seven"),
                    .copy = "after reset",
                    .rows = Rows::Attacker,
                    .mustOpen = {kNotice, kReport, kAfterDelete},
                    .mustNotOpen = {kPlans, kTop, kAfterLowering},
                    .reachedSteps = Steps{{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads the whole copy as the holder and picks the file's row by id, because a row that stays shut
// has no name to search for. A missing row fails the test and gives a default RowReading, so the
// caller's checks still run.
RowReading ReadingOf(const std::string& copy, const Holder& holder, const std::string& file) {
    auto reading = ReadVault(KeyedCopies().Copy(copy), holder, Rows::Attacker);
    EXPECT_TRUE(reading) << reading.error();
    const std::int64_t id = KeyedCopies().IdOf(file);
    // A failed reading is replaced by an empty one. The loop binds to a member of that temporary,
    // which keeps the whole temporary alive until the loop ends.
    for (const RowReading& row : reading.value_or(Reading{}).rows) {
        if (row.id == id) return row;
    }
    ADD_FAILURE() << "no row of " << file;
    return {};
}

// The same row is read twice. The Megakey still opens the master key and with it the row. viewer1
// gave up its master key wrapping at its first login, so it is refused whatever its level, which
// is already 0 in this copy.
TEST(KeyedOlderImport, AFormat1RowInAKeyedVaultOpensWithTheMasterKeyOnly) {
    const RowReading byMegakey =
        ReadingOf("older version import", Megakey{KeyedCopies().Megakey()}, kOlderImport);
    EXPECT_EQ(byMegakey.format, 1);
    EXPECT_TRUE(byMegakey.Opened()) << byMegakey.reason;
    EXPECT_EQ(byMegakey.name, kOlderImport);

    const RowReading byLevel1 =
        ReadingOf("older version import", Password{"viewer1", "one pass"}, kOlderImport);
    EXPECT_EQ(byLevel1.format, 1);
    // NoKey is also the result of a broken grant or link, so the reason is checked as well to pin
    // down the cause.
    EXPECT_EQ(byLevel1.lock, Lock::NoKey);
    EXPECT_EQ(byLevel1.reason, "a format-1 row needs the master key");
}

// Changes one digit of the hex column of the rows that where selects.
std::string ChangeADigit(const std::string& table, const std::string& column,
                         const std::string& where) {
    // SQLite counts characters from 1, so this keeps digits 1 to 69, replaces digit 70 and appends
    // the rest from 71. An 'a' becomes 'b' and any other digit becomes 'a', so the value always
    // differs, keeps its length and is still hex. The column must hold at least 70 digits.
    return "UPDATE " + table + " SET " + column + " = substr(" + column +
           ", 1, 69) || CASE substr(" + column +
           ", 70, 1) WHEN 'a' THEN 'b' ELSE 'a' END || substr(" + column + ", 71) WHERE " + where;
}

// The id as text, ready to be put into an SQL condition. It needs the finished copies, so it is
// called only from within the change functions.
std::string OfFile(const std::string& name) {
    return std::to_string(KeyedCopies().IdOf(name));
}

// A copy changed by someone who can write the folder: the row stays shut, for the reason given.
struct DamageCase {
    // Names both the test and the changed copy, so it must be unique and made of characters that
    // googletest accepts in a test name.
    const char* name;
    const char* base;
    // A function rather than a string, because the SQL may contain file ids, and asking for those
    // while the parameters are being listed would build the vault before any test runs.
    std::function<std::string()> change;
    const char* username;
    const char* password;  // nullptr: the Megakey
    std::string file;
    Lock lock;
    // How many keys the reader reports as refused. It is 1 where a grant fails to open and 0 where
    // the damage lies in a link or in the file's own rows.
    std::size_t refusedKeys = 0;
    // 1 only for the case that deletes the file_keys row, since a row without one is read as
    // format 1.
    int format = 2;
};

// googletest finds this function through the type's namespace. Without it, a failure would show
// the parameter as raw bytes.
void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << c.name;
}

class KeyedDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(KeyedDamageTest, KeepsTheRowShutAndSaysWhy) {
    const DamageCase& damage = GetParam();
    VaultCopies& vault = KeyedCopies();
    // The change goes into a copy of base named after the case, because other tests read base too.
    const fs::path& copy = vault.TakeChangedCopy(damage.name, damage.base, damage.change());
    // Both branches are wrapped in Holder because Password and Megakey are different types and the
    // conditional needs a common one.
    const Holder holder = damage.password != nullptr
                              ? Holder{Password{damage.username, damage.password}}
                              : Holder{Megakey{vault.Megakey()}};
    auto reading = ReadVault(copy, holder, Rows::Attacker);
    // Damage to one row must not make the whole reading fail; it has to show up in that row's
    // lock.
    ASSERT_TRUE(reading) << reading.error();
    EXPECT_EQ(reading->refusedKeys.size(), damage.refusedKeys);
    const std::int64_t id = vault.IdOf(damage.file);
    const auto row = std::ranges::find(reading->rows, id, &RowReading::id);
    // Fatal, because the checks below dereference the iterator.
    ASSERT_NE(row, reading->rows.end());
    EXPECT_EQ(row->lock, damage.lock) << row->reason;
    EXPECT_EQ(row->format, damage.format);
    // A shut row gives away nothing, not even a part that could still be opened: in
    // AnotherFilesContainer the sealed name is untouched, yet it must stay empty.
    EXPECT_TRUE(row->name.empty() && row->contents.empty());
}

// Each holder opens the chosen file in the unchanged base, so the lock comes from the damage
// alone. StepIsNotTheLevels is read by step 10, which also reaches step 2, so the refusal is
// KeyDamaged and not NoKey. In LinkChanged, officer7 still holds step 5 of generation 3, but the
// way back to generation 1 is cut.
INSTANTIATE_TEST_SUITE_P(
    Keyed, KeyedDamageTest,
    ::testing::Values(
        DamageCase{"GrantChanged", "converted",
                   [] { return ChangeADigit("key_grants", "sealed", "username = 'viewer1'"); },
                   "viewer1", "one pass", kNotice, Lock::NoKey, 1},
        DamageCase{"MegakeyPublicKeySubstituted", "converted",
                   [] {
                       // The Megakey's grant itself is unchanged. Its refusal comes from the
                       // stored public key no longer being the one it was sealed to.
                       return std::string(
                           "UPDATE config SET value = (SELECT public_key FROM account_keys WHERE "
                           "username = 'viewer1') WHERE key = 'megakey_public_key'");
                   },
                   "", nullptr, kTop, Lock::NoKey, 1},
        DamageCase{"LevelPublicKeySubstituted", "converted",
                   [] {
                       // The grant of viewer1 still opens, so no key is refused. It is the box of
                       // the file key that no longer fits, because step 1 now shows the public key
                       // of step 2.
                       return std::string(
                           "UPDATE level_public_keys SET public_key = (SELECT public_key FROM "
                           "level_public_keys WHERE generation = 1 AND step = 2) WHERE "
                           "generation = 1 AND step = 1");
                   },
                   "viewer1", "one pass", kNotice, Lock::BoxRefused},
        DamageCase{
            "FileKeyBoxChanged", "converted",
            [] { return ChangeADigit("file_keys", "sealed_key", "file_id = " + OfFile(kPlans)); },
            "director10", "ten pass", kPlans, Lock::BoxRefused},
        DamageCase{
            "StepIsNotTheLevels", "converted",
            [] { return "UPDATE file_keys SET step = 2 WHERE file_id = " + OfFile(kNotice); },
            "director10", "ten pass", kNotice, Lock::KeyDamaged},
        DamageCase{"NameChanged", "converted",
                   [] { return ChangeADigit("files", "original_name", "id = " + OfFile(kTop)); },
                   "", nullptr, kTop, Lock::NameRefused},
        DamageCase{"AnotherFilesContainer", "converted",
                   [] {
                       // The container of kReport is intact, but it was sealed under another data
                       // key than the one the row of kNotice leads to.
                       return "UPDATE files SET stored_name = (SELECT stored_name FROM files WHERE "
                              "id = " +
                              OfFile(kReport) + ") WHERE id = " + OfFile(kNotice);
                   },
                   "director10", "ten pass", kNotice, Lock::ContainerRefused},
        DamageCase{"KeyRowRemovedLeavesAFormat1RowWithoutTheMasterKey", "converted",
                   [] { return "DELETE FROM file_keys WHERE file_id = " + OfFile(kReport); },
                   "director10", "ten pass", kReport, Lock::NoKey, 0, 1},
        DamageCase{
            "LinkChanged", "after lowering",
            [] { return ChangeADigit("key_links", "sealed", "generation = 3 AND step = 5"); },
            "officer7", "seven pass", kReport, Lock::NoKey}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace level_reader::test_vault
