/*
 * Follows a vault from the original format through setup, file conversion and first logins,
 * checking the tables by SQL and the keys by opening files. Setup makes generation 1 and marks the
 * vault converting; converting the files seals each row to its step and marks the vault keyed once
 * none is left. Only then does a first login trade an account's wrapped master key for a key pair
 * and an account grant. The tests also stop, damage or repeat these stages, to show that what is
 * left still opens and can be carried on.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/files/file_deletion.h"
#include "core/keys/first_login.h"
#include "core/keys/key_tables.h"
#include "core/keys/level_keys.h"
#include "core/keys/new_file_keys.h"
#include "keyed_vault_fixture.h"

namespace ark {
namespace {

using testing::FilesUpToStep;
using testing::KeyedVaultFixture;
using testing::TestAccount;
using testing::TestAccounts;
using testing::TestFiles;
using testing::WaitForTheShreds;

class LevelKeysConversion : public KeyedVaultFixture {};

// Before setup the keys set no limit by level: with the master key, viewer1 at level 1 opens
// top-secret.doc too. The two empty tables show that logging in and reading start no conversion.
TEST_F(LevelKeysConversion, AVaultOfTheOriginalFormatOpensUnchanged) {
    for (const TestAccount& account : TestAccounts()) {
        auto session = logIn(account.name, account.password);
        ASSERT_TRUE(session) << account.name << ": " << session.error().message;
        ASSERT_NE((*session)->masterKey(), nullptr) << account.name;
        EXPECT_EQ(openedExactly(**session), allFileNames()) << account.name;
    }
    EXPECT_EQ(openedExactly(*megakeySession()), allFileNames());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM key_generations"), "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM file_keys"), "0");
}

// Setup seals one grant to the megakey at step 10 and leaves a pending grant for each account at
// its own step. The config value stays at converting, because no file has been touched yet.
TEST_F(LevelKeysConversion, SetupMakesGenerationOneWithTheMegakeysAndPendingGrants) {
    auto made = SetUpLevelKeys(*keyDatabase, megakeyDigest());
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_TRUE(*made);
    EXPECT_EQ(scalar("SELECT value FROM config WHERE key = 'level_keys'"), "converting");
    EXPECT_EQ(query("SELECT generation, reason, made_at_step FROM key_generations"),
              (testing::Rows{{"1", "conversion", "10"}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM level_public_keys WHERE generation = 1"), "10");
    EXPECT_EQ(query("SELECT kind, username, step FROM key_grants ORDER BY kind, username"),
              (testing::Rows{{"megakey", "", "10"},
                             {"pending", "admin", "10"},
                             {"pending", "analyst5", "5"},
                             {"pending", "officer7", "7"},
                             {"pending", "viewer1", "1"}}));
    // The two lengths pin the stored layout of each kind of grant, so a change in what is sealed
    // shows here.
    EXPECT_EQ(scalar("SELECT LENGTH(sealed) FROM key_grants WHERE kind = 'megakey'"), "248");
    EXPECT_EQ(scalar("SELECT LENGTH(sealed) FROM key_grants WHERE username = 'viewer1'"), "120");

    // A second setup succeeds but answers false and adds no generation. Another generation 1 would
    // have other keys than the rows already sealed.
    auto again = SetUpLevelKeys(*keyDatabase, megakeyDigest());
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM key_generations"), "1");
}

TEST_F(LevelKeysConversion, AWrongMegakeyStartsNothing) {
    SecretBytes wrong = megakey;
    // One flipped bit is enough to change the digest.
    wrong[0] ^= 1;
    EXPECT_FALSE(SetUpLevelKeys(*keyDatabase, HashMegakey(wrong)));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM key_generations"), "0");
    // The config row must be missing too, or the vault would count as converting without any
    // generation to seal to.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM config WHERE key = 'level_keys'"), "0");
}

TEST_F(LevelKeysConversion, EveryFileOpensByteExactByTheMegakeyAfterConversion) {
    // Taken before the conversion, which writes each container anew under another stored_name;
    // afterwards the table no longer tells the old names.
    const testing::Rows before = query("SELECT stored_name FROM files ORDER BY id");
    const ConversionReport report = convert();
    EXPECT_EQ(report.total, static_cast<std::int64_t>(TestFiles().size()));
    EXPECT_EQ(report.converted, report.total);
    EXPECT_TRUE(report.failures.empty());
    EXPECT_TRUE(report.finished);
    EXPECT_EQ(scalar("SELECT value FROM config WHERE key = 'level_keys'"), "keyed");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM file_rewrites"), "0");
    // The left join keeps files without a file_keys row, so the count is of files the conversion
    // missed.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files f LEFT JOIN file_keys k ON k.file_id = f.id "
                     "WHERE k.file_id IS NULL"),
              "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM file_keys WHERE LENGTH(sealed_key) = 184"),
              std::to_string(TestFiles().size()));
    EXPECT_EQ(openedExactly(*megakeySession()), allFileNames());

    // Without the wait, an old container still queued for shredding would look like one left
    // behind.
    ASSERT_TRUE(WaitForTheShreds());
    for (const auto& row : before) {
        EXPECT_FALSE(std::filesystem::exists(storageDir() / row[0])) << row[0] << " is left";
    }
    // The original format's master key opens no row any more.
    EXPECT_TRUE(openedExactly(*MasterKeyOnly(masterKey)).empty());
}

// A file opens only while the public key stored for its generation and step is the right one, even
// for the megakey, which reaches all steps. Of the seven files, six still open after step 7 gets
// the key of step 5, and four after the key of step 10 is deleted.
TEST_F(LevelKeysConversion, ASubstitutedLevelPublicKeyShutsItsFiles) {
    convert();
    query(
        "UPDATE level_public_keys SET public_key = (SELECT public_key FROM level_public_keys "
        "WHERE generation = 1 AND step = 5) WHERE generation = 1 AND step = 7");
    std::vector<std::string> expected;
    for (const auto& file : TestFiles()) {
        // The files of step 5 stay in the list: their key was copied, not changed.
        if (FileStep(file.level) != 7) expected.push_back(file.name);
    }
    EXPECT_EQ(openedExactly(*megakeySession()), expected);
    query("DELETE FROM level_public_keys WHERE generation = 1 AND step = 10");
    // Both names go with one deleted key, because levels 10 and 12 share step 10.
    std::erase_if(expected, [](const std::string& name) {
        return name == "top-secret.doc" || name == "above-ten.doc";
    });
    EXPECT_EQ(openedExactly(*megakeySession()), expected) << "a missing one likewise";
}

TEST_F(LevelKeysConversion, EachFileIsSealedAtTheStepOfItsLevel) {
    convert();
    for (const auto& file : TestFiles()) {
        const FileSeal seal = sealOf(ids.at(file.name));
        EXPECT_EQ(seal.generation, 1) << file.name;
        EXPECT_EQ(seal.step, FileStep(file.level)) << file.name;
    }
}

// Between conversion and first login an account still unwraps the master key, but that key opens
// no keyed row. What it reads comes from its pending grant, so the step now limits it: officer7
// opens operations.pdf but not top-secret.doc.
TEST_F(LevelKeysConversion, AWaitingAccountOpensUpToItsStepOnly) {
    convert();
    for (const TestAccount& account : TestAccounts()) {
        auto session = logIn(account.name, account.password);
        ASSERT_TRUE(session) << account.name << ": " << session.error().message;
        EXPECT_NE((*session)->masterKey(), nullptr) << account.name << " still holds M";
        EXPECT_EQ(openedExactly(**session), FilesUpToStep(AccountStep(account.level)))
            << account.name;
    }
}

TEST_F(LevelKeysConversion, AWrongPasswordOpensNothing) {
    convert();
    auto session = logIn("analyst5", "not the password");
    // Fatal, because error() may be called only on a result that failed.
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().message, kAuthFailed);
}

// New files are keyed from setup on, not from the end of the conversion; otherwise each import
// during a run would add work to it.
TEST_F(LevelKeysConversion, FilesAddedWhileConvertingAreKeyed) {
    ASSERT_TRUE(SetUpLevelKeys(*keyDatabase, megakeyDigest()));
    auto keys = KeysForNewRow(keyDatabase->connection(), *MasterKeyOnly(masterKey));
    ASSERT_TRUE(keys) << keys.error().message;
    EXPECT_TRUE(keys->keyed);
    // The container key is the row's own and the name key is derived from it, so sealing this one
    // key covers both name and contents.
    EXPECT_NE(keys->containerKey, masterKey);
    EXPECT_EQ(keys->nameKey, NameKey(keys->containerKey));
    // Sealing takes the connection, the key and a level but no session; opening the seal below
    // does need one.
    auto seal = SealNewRow(keyDatabase->connection(), keys->containerKey, 7);
    ASSERT_TRUE(seal) << seal.error().message;
    EXPECT_EQ(seal->generation, 1);
    EXPECT_EQ(seal->step, 7);
    auto opened = (*megakeySession()).keysFor(*seal);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->containerKey, keys->containerKey);
}

// The counterpart without setup: the row is not keyed, so the master key itself encrypts the
// container.
TEST_F(LevelKeysConversion, NewRowsOfTheOriginalFormatUseTheMasterKey) {
    auto keys = KeysForNewRow(keyDatabase->connection(), *MasterKeyOnly(masterKey));
    ASSERT_TRUE(keys);
    EXPECT_FALSE(keys->keyed);
    EXPECT_EQ(keys->containerKey, masterKey);
}

TEST_F(LevelKeysConversion, AFileThatCannotBeReadStaysAsItIsAndIsReported) {
    const std::int64_t damaged = ids.at("operations.pdf");
    const std::string storedName =
        scalar("SELECT stored_name FROM files WHERE id = ?", {std::to_string(damaged)});
    const auto path = storageDir() / storedName;
    // Opening the container for reading and writing needs the owner's write permission, so it is
    // added first.
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    // The temporary stream closes at the end of the statement, so the changed byte is on disk
    // before the conversion reads the file.
    std::fstream(path, std::ios::in | std::ios::out | std::ios::binary).seekp(20).put('\x55');

    const ConversionReport report = convert();
    // One unreadable file does not end the run: six of seven are converted. The vault stays
    // converting, since a row that needs the master key is left.
    EXPECT_EQ(report.converted, report.total - 1);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_NE(report.failures[0].find("file " + std::to_string(damaged)), std::string::npos);
    EXPECT_FALSE(report.finished);
    EXPECT_EQ(scalar("SELECT value FROM config WHERE key = 'level_keys'"), "converting");
    EXPECT_EQ(sealOf(damaged).generation, std::nullopt);
    EXPECT_EQ(scalar("SELECT stored_name FROM files WHERE id = ?", {std::to_string(damaged)}),
              storedName);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM file_rewrites"), "0");
    // Waits first, so that a shred wrongly queued for the damaged container would have run before
    // the check.
    ASSERT_TRUE(WaitForTheShreds());
    EXPECT_TRUE(std::filesystem::exists(path));

    auto rerun = ConvertFiles(*keyDatabase, *megakeySession(), {});
    ASSERT_TRUE(rerun);
    // A rerun counts only rows still in the original format, here the damaged one, and reports it
    // again.
    EXPECT_EQ(rerun->total, 1);
    EXPECT_EQ(rerun->failures.size(), 1u);
}

// The stop is asked for when the second file is reported done, so exactly two of seven are keyed
// and the rerun finds five. In between, the megakey session opens both kinds of row: keyed ones by
// its grant, the others by the master key it was given.
TEST_F(LevelKeysConversion, AStopRequestEndsTheRunBetweenFilesAndARerunFinishes) {
    ASSERT_TRUE(SetUpLevelKeys(*keyDatabase, megakeyDigest()));
    std::stop_source stop;
    ConversionObserver observer;
    observer.progress = [&](std::int64_t done, std::int64_t) {
        if (done == 2) stop.request_stop();
    };
    auto stopped = ConvertFiles(*keyDatabase, *megakeySession(), stop.get_token(), observer);
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->stopped);
    EXPECT_EQ(stopped->converted, 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM file_keys"), "2");
    // Half converted, every file still opens by the Megakey.
    EXPECT_EQ(openedExactly(*megakeySession()), allFileNames());

    auto rerun = ConvertFiles(*keyDatabase, *megakeySession(), {});
    ASSERT_TRUE(rerun);
    EXPECT_EQ(rerun->total, static_cast<std::int64_t>(TestFiles().size()) - 2);
    EXPECT_TRUE(rerun->finished);
    EXPECT_EQ(openedExactly(*megakeySession()), allFileNames());
}

// Each file goes through all four steps before the next one begins, which gives 28 reports for
// seven files. The enumerators of ConversionStep must therefore keep the values 0 to 3 in the
// order of the work.
TEST_F(LevelKeysConversion, StepsAreReportedInOrderForEachFile) {
    std::vector<std::pair<ConversionStep, std::int64_t>> steps;
    ConversionObserver observer;
    observer.step = [&](ConversionStep step, std::int64_t id) { steps.emplace_back(step, id); };
    convert(observer);
    ASSERT_EQ(steps.size(), 4 * TestFiles().size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(steps[i].first), i % 4) << i;
        // i - i % 4 is the first report of the same file: report 6 is compared with report 4.
        EXPECT_EQ(steps[i].second, steps[i - i % 4].second) << i;
    }
}

// Covers the three cases of a file_rewrites row: a replaced container, one from an unfinished
// rewrite, and one that the catalogue still names.
TEST_F(LevelKeysConversion, CleanUpShredsReplacedContainersAndOnlyAloneTheUnfinished) {
    convert();
    const std::string kept = scalar("SELECT stored_name FROM files WHERE id = ?",
                                    {std::to_string(ids.at("budget.xlsx"))});
    for (const char* name : {"enc_1.dat", "enc_2.dat", "enc_2.dat.tmp"}) {
        std::ofstream(storageDir() / name) << "ciphertext";
    }
    // The third row calls a container old that the files table still uses. Trusting the state
    // alone would destroy the only copy of budget.xlsx.
    query(
        "INSERT INTO file_rewrites (stored_name, file_id, state, run) VALUES ('enc_1.dat', 1, "
        "'old', 'r'), ('enc_2.dat', 2, 'new', 'r'), (?, 3, 'old', 'r')",
        {kept});

    // With false, the new container is spared and its row stays, as another run may still be
    // writing it. The row of the kept container goes, the container does not.
    ASSERT_TRUE(CleanUpRewrites(*keyDatabase, false));
    ASSERT_TRUE(WaitForTheShreds());
    EXPECT_EQ(query("SELECT stored_name FROM file_rewrites"), (testing::Rows{{"enc_2.dat"}}));
    EXPECT_FALSE(std::filesystem::exists(storageDir() / "enc_1.dat"));
    EXPECT_TRUE(std::filesystem::exists(storageDir() / "enc_2.dat"));
    EXPECT_TRUE(std::filesystem::exists(storageDir() / kept)) << "a catalogued container is kept";

    // With true, unfinished work is removed as well, together with its temporary file.
    ASSERT_TRUE(CleanUpRewrites(*keyDatabase, true));
    ASSERT_TRUE(WaitForTheShreds());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM file_rewrites"), "0");
    EXPECT_FALSE(std::filesystem::exists(storageDir() / "enc_2.dat"));
    EXPECT_FALSE(std::filesystem::exists(storageDir() / "enc_2.dat.tmp"));
    EXPECT_EQ(openedExactly(*megakeySession()), allFileNames());
}

// Runs once for each test account, so the administrator goes through the same steps as the others.
class FirstLogin : public KeyedVaultFixture, public ::testing::WithParamInterface<TestAccount> {};

// The first login replaces the wrapped key, turns the pending grant into an account grant at the
// same step, and leaves a session without the master key. The audit key must come out the same as
// before, or the account could no longer work with the existing audit data.
TEST_P(FirstLogin, GivesTheAccountItsKeyPairAndOpensUpToItsStepOnly) {
    const TestAccount& account = GetParam();
    convert();
    const StoredAccount waiting = storedAccount(account.name);
    ASSERT_FALSE(waiting.publicKey);
    const SecretBytes key = passwordKey(waiting, account.password);
    auto converted =
        ConvertAtFirstLogin(keyDatabase->connection(), waiting, key, masterKey, keyEvents);
    ASSERT_TRUE(converted) << converted.error().message;
    ASSERT_TRUE(converted->publicKey);
    EXPECT_NE(converted->wrappedKey, waiting.wrappedKey);
    // The returned account has to match the stored row, since a caller may go on with it without
    // reading again.
    EXPECT_EQ(converted->wrappedKey,
              scalar("SELECT wrapped_key FROM users WHERE username = ?", {account.name}));
    // The salt stays, so the key already derived from the password still fits the account.
    EXPECT_EQ(scalar("SELECT salt FROM users WHERE username = ?", {account.name}),
              toHex(waiting.salt));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM key_grants WHERE kind = 'pending' AND username = ?",
                     {account.name}),
              "0");
    EXPECT_EQ(query("SELECT generation, step FROM key_grants WHERE kind = 'account' AND "
                    "username = ?",
                    {account.name}),
              (testing::Rows{{"1", std::to_string(*AccountStep(account.level))}}));

    auto session = logIn(account.name, account.password);
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_EQ((*session)->masterKey(), nullptr);
    EXPECT_EQ((*session)->auditKey().size(), 32u);
    EXPECT_TRUE(std::ranges::equal((*session)->auditKey(), MasterKeyOnly(masterKey)->auditKey()));
    EXPECT_EQ(openedExactly(**session), FilesUpToStep(AccountStep(account.level)));
    // The old wrapping of the master key is gone: the password opens no master key any more.
    EXPECT_FALSE(aesGcmDecrypt(key, fromHexPrefix(converted->wrappedKey)));
}

INSTANTIATE_TEST_SUITE_P(Accounts, FirstLogin, ::testing::ValuesIn(TestAccounts()),
                         [](const auto& info) { return info.param.name; });

// While rows of the original format remain, an account needs the master key to read them. The call
// therefore succeeds but returns the account as it was, and a later login can try again.
TEST_F(LevelKeysConversion, FirstLoginWaitsUntilEveryFileIsKeyed) {
    ASSERT_TRUE(SetUpLevelKeys(*keyDatabase, megakeyDigest()));
    const StoredAccount waiting = storedAccount("analyst5");
    auto unchanged =
        ConvertAtFirstLogin(keyDatabase->connection(), waiting,
                            passwordKey(waiting, "pass of five"), masterKey, keyEvents);
    ASSERT_TRUE(unchanged) << unchanged.error().message;
    EXPECT_FALSE(unchanged->publicKey);
    EXPECT_EQ(unchanged->wrappedKey, waiting.wrappedKey);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM account_keys"), "0");
}

// The account handed in must still match its stored row. If a password change came between reading
// and converting, writing the new wrapping would overwrite it, so the call succeeds without doing
// anything and all four pending grants remain.
TEST_F(LevelKeysConversion, FirstLoginOfAnAccountChangedMeanwhileChangesNothing) {
    convert();
    StoredAccount stale = storedAccount("analyst5");
    const SecretBytes key = passwordKey(stale, "pass of five");
    // Changes the first two hex digits and keeps the length, so the copy differs from the stored
    // row while the password key remains right.
    stale.wrappedKey = "00" + stale.wrappedKey.substr(2);
    auto result = ConvertAtFirstLogin(keyDatabase->connection(), stale, key, masterKey, keyEvents);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->publicKey);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM account_keys"), "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM key_grants WHERE kind = 'pending'"), "4");
}

// The count is checked before each of the four logins, so three of them must leave key_work empty.
// Only the one that uses up the last pending grant records the new generation, as work still to be
// done.
TEST_F(LevelKeysConversion, TheLastFirstLoginOwesTheGenerationThatEndsTheMasterKeysReach) {
    convert();
    for (const TestAccount& account : TestAccounts()) {
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM key_work"), "0") << "before " << account.name;
        const StoredAccount waiting = storedAccount(account.name);
        ASSERT_TRUE(ConvertAtFirstLogin(keyDatabase->connection(), waiting,
                                        passwordKey(waiting, account.password), masterKey,
                                        keyEvents));
    }
    EXPECT_EQ(query("SELECT kind, reason FROM key_work"),
              (testing::Rows{{"generation", "conversion finished"}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM key_grants WHERE kind = 'pending'"), "0");
}

// Level 0 has no step, so setup leaves no pending grant. The first login still makes one with a
// null step, which carries the audit key but opens no file, not even zero-level.txt.
TEST_F(LevelKeysConversion, AnAccountBelowLevelOneGetsTheAuditKeyAndNoLevel) {
    ASSERT_TRUE(db().AddUser("nobody0", "pass of zero", "user", 0, *MasterKeyOnly(masterKey)));
    convert();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM key_grants WHERE username = 'nobody0'"), "0");
    const StoredAccount waiting = storedAccount("nobody0");
    ASSERT_TRUE(ConvertAtFirstLogin(keyDatabase->connection(), waiting,
                                    passwordKey(waiting, "pass of zero"), masterKey, keyEvents));
    // The null test is made in SQL and comes back as the text 1, since query() returns its values
    // as strings.
    EXPECT_EQ(query("SELECT generation, step IS NULL, LENGTH(sealed) FROM key_grants WHERE "
                    "username = 'nobody0'"),
              (testing::Rows{{"1", "1", "184"}}));
    auto session = logIn("nobody0", "pass of zero");
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_TRUE(openedExactly(**session).empty());
    EXPECT_TRUE(std::ranges::equal((*session)->auditKey(), MasterKeyOnly(masterKey)->auditKey()));
}

}  // namespace
}  // namespace ark
