/*
 * Checks that VerifyAuditChain() finds changes made to the audit log behind the writer's back and
 * names the right row. The real writer tags rows in audit_chain while it holds a key; tamper()
 * then edits the database over its own connection, and verify() walks the rows. Two things can
 * show rows cut from the end: a checkpoint, which is a row's tag noted earlier, and the table's id
 * counter. Rows without a tag at the end count as unchained, but become a break once a later
 * program has chained a row after them.
 */
#include "core/audit/audit_verify.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "core/crypto/crypto.h"
#include "vault_fixture.h"

namespace ark {
namespace {

using Kind = AuditChainBreak::Kind;
using ::testing::HasSubstr;

const SecretBytes kVerifyKey(kKeySize, 0x5a);
constexpr int kChainedRows = 6;

class AuditVerifyFixture : public testing::VaultFixture {
  protected:
    // Rows 1 to count, each different, written and chained by the real writer.
    void writeChained(int count = kChainedRows) {
        // The key comes before the first row, so that the rows get tags. Their values matter to
        // the scripts below, which must write something different: even rows are IMPORT, the
        // others LOGIN, and rows 3 and 6 are bob's. Row 4 is ann's, so setting its actor to bob is
        // a real change.
        db().Audit().setChainKey(kVerifyKey);
        for (int i = 1; i <= count; ++i) {
            db().LogAction(i % 2 == 0 ? "IMPORT" : "LOGIN", "file " + std::to_string(i),
                           i % 3 == 0 ? "bob" : "ann");
        }
        // Written out before anyone looks: tamper() works over another connection and would not
        // see rows the writer still holds.
        ASSERT_TRUE(db().Audit().flush());
    }

    void writeWithoutKey(int count) {
        // Drops the key an earlier writeChained() may have set, so that these rows stay without
        // tags.
        db().Audit().dropChainKey();
        for (int i = 0; i < count; ++i) db().LogAction("LOGIN_FAIL", "Failed login", "eve");
        ASSERT_TRUE(db().Audit().flush());
    }

    // The vault opened afresh, as the next program would open it, and unlocked: its first row
    // is written with the key.
    void unlockInNextProgram() {
        // The old vault is let go before the same folder is opened again, as one program ends
        // before the next begins.
        vault.reset();
        auto opened = InitDB(dir.path());
        ASSERT_TRUE(opened) << opened.error().message;
        vault = std::move(*opened);
        db().Audit().setErrorSink([](const std::string&) {});
        // Set before the row is logged, so that the new row is tagged. Untagged rows left by the
        // former program stay so, which is what the Untagged cases look for.
        db().Audit().setChainKey(kVerifyKey);
        db().LogAction("SERVER_UNLOCK", "Megakey", "admin");
        ASSERT_TRUE(db().Audit().flush());
    }

    // Runs SQL as someone with the database file but without the master key would.
    void tamper(const std::string& script) {
        const std::string path = (storageDir() / kDatabaseFileName).string();
        sqlite3* conn = nullptr;
        // Without SQLITE_OPEN_CREATE, a wrong path fails here instead of making an empty database.
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        char* error = nullptr;
        const int rc = sqlite3_exec(conn, script.c_str(), nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << script << ": " << (error != nullptr ? error : "");
        // sqlite3_exec() allocates the message and leaves it to the caller to free; null is
        // allowed.
        sqlite3_free(error);
        sqlite3_close(conn);
    }

    std::string tagOf(int id) {
        return scalar("SELECT tag FROM audit_chain WHERE audit_id = ?", {std::to_string(id)});
    }

    // There is no checkpoint by default, so only the chain and the id counter can show a break. An
    // error is recorded as a failure and a default state returned, so that the caller can go on to
    // its own checks.
    AuditChainState verify(std::string_view checkpoint = {},
                           std::span<const std::uint8_t> key = kVerifyKey) {
        auto state = VerifyAuditChain(db(), key, checkpoint);
        EXPECT_TRUE(state) << state.error().message;
        return state.value_or(AuditChainState{});
    }
};

// Rows 3 and up move one id up, tags with them, to make room at 3 for a row written by hand.
constexpr char kMakeRoomAtThree[] =
    "UPDATE audit_log SET id = -id WHERE id >= 3;"
    "UPDATE audit_log SET id = 1 - id WHERE id < 0;"
    "UPDATE audit_chain SET audit_id = -audit_id WHERE audit_id >= 3;"
    "UPDATE audit_chain SET audit_id = 1 - audit_id WHERE audit_id < 0;"
    "INSERT INTO audit_log (id, action, details, actor, timestamp) "
    "SELECT 3, 'DELETE', 'file 2', 'ann', timestamp FROM audit_log WHERE id = 2;";

// Takes rows 5 and 6 away with their tags. What remains is a whole chain of four, so that only the
// id counter or a checkpoint can tell.
constexpr char kCutAfterFour[] =
    "DELETE FROM audit_log WHERE id > 4; DELETE FROM audit_chain WHERE audit_id > 4;";
// sqlite_sequence keeps the highest id given out, and deleting rows does not lower it: after the
// cut it still says 6. Setting it to 4 removes that trace.
constexpr char kResetCounter[] = "UPDATE sqlite_sequence SET seq = 4 WHERE name = 'audit_log';";

// The test applies the fields in this order: checkpoint, script, rows without key, next unlock,
// verify. A case names only what departs from the defaults, which stand for six chained rows left
// alone: no break, none unchained, and row 6's tag as the new checkpoint. rowId counts only with a
// kind, unchained and newestTagRow only without one.
struct TamperCase {
    const char* name;
    std::string script{};     // run on rows 1 to 6, all chained
    int checkpointRow = 0;    // verify against this row's tag, taken before the script
    int rowsWithoutKey = 0;   // written after the script while no key is open
    bool nextUnlock = false;  // then another program opens the vault and writes with the key
    bool wrongKey = false;
    std::optional<Kind> kind{};  // none: the chain holds
    std::int64_t rowId = 0;      // where it breaks
    std::int64_t unchained = 0;  // when it holds
    int newestTagRow = 6;        // when it holds: the row whose tag is the checkpoint
};

class AuditTampering : public AuditVerifyFixture,
                       public ::testing::WithParamInterface<TamperCase> {};

TEST_P(AuditTampering, IsFoundAtTheRightRow) {
    const TamperCase& c = GetParam();
    writeChained();
    // Read before the script, which may delete that very tag.
    const std::string checkpoint = c.checkpointRow > 0 ? tagOf(c.checkpointRow) : "";
    if (!c.script.empty()) tamper(c.script);
    if (c.rowsWithoutKey > 0) writeWithoutKey(c.rowsWithoutKey);
    if (c.nextUnlock) unlockInNextProgram();
    // Read after all writing, since the script and the next unlock can change which tag is the
    // newest: NextUnlock adds row 7.
    const std::string newestTag = tagOf(c.newestTagRow);

    // Differs from the key the rows were written with, so that not even row 1 fits its tag.
    const SecretBytes otherKey(kKeySize, 0x5b);
    const AuditChainState state = verify(checkpoint, c.wrongKey ? otherKey : kVerifyKey);

    if (c.kind) {
        ASSERT_TRUE(state.broken) << "not found";
        EXPECT_EQ(auditBreakKindName(state.broken->kind), auditBreakKindName(*c.kind))
            << state.broken->message;
        EXPECT_EQ(state.broken->rowId, c.rowId) << state.broken->message;
        EXPECT_THAT(state.broken->message, HasSubstr("row"));
        // A broken chain gives no checkpoint to note for the next time.
        EXPECT_EQ(state.checkpoint, "");
    } else {
        // The message is evaluated only when the check fails, and then broken is set.
        EXPECT_FALSE(state.broken) << state.broken->message;
        EXPECT_EQ(state.unchained, c.unchained);
        EXPECT_EQ(state.checkpoint, newestTag);
    }
}

// With Cut, rowId is the newest row left: 4 after rows 5 and 6 are gone. With Untagged it is the
// first untagged row that has a tagged one after it: rows 5 and 6 lose their tags, the next unlock
// writes row 7, and the break is at 5. Ids move by way of negative values, so that no update meets
// an id in use: 7 - id trades 2 with 5, and 1 - id turns -3 into 4. Temporary tables vanish with
// the connection of tamper().
INSTANTIATE_TEST_SUITE_P(
    Chain, AuditTampering,
    ::testing::Values(
        TamperCase{.name = "ChangedDetail",
                   .script = "UPDATE audit_log SET details = 'file 99' WHERE id = 3",
                   .kind = Kind::Changed,
                   .rowId = 3},
        TamperCase{.name = "ChangedActor",
                   .script = "UPDATE audit_log SET actor = 'bob' WHERE id = 4",
                   .kind = Kind::Changed,
                   .rowId = 4},
        TamperCase{.name = "ChangedTimestamp",
                   .script = "UPDATE audit_log SET timestamp = '2020-01-01 00:00:00' WHERE id = 2",
                   .kind = Kind::Changed,
                   .rowId = 2},
        TamperCase{.name = "ChangedNewestRow",
                   .script = "UPDATE audit_log SET action = 'LOGIN' WHERE id = 6",
                   .kind = Kind::Changed,
                   .rowId = 6},
        TamperCase{.name = "GarbledTag",
                   .script = "UPDATE audit_chain SET tag = 'not a tag' WHERE audit_id = 5",
                   .kind = Kind::Changed,
                   .rowId = 5},
        TamperCase{.name = "DeletedMiddleRowWithItsTag",
                   .script = "DELETE FROM audit_log WHERE id = 3; "
                             "DELETE FROM audit_chain WHERE audit_id = 3;",
                   .kind = Kind::Removed,
                   .rowId = 3},
        TamperCase{.name = "DeletedMiddleRowLeavingItsTag",
                   .script = "DELETE FROM audit_log WHERE id = 3",
                   .kind = Kind::Removed,
                   .rowId = 3},
        TamperCase{.name = "DeletedTwoRows",
                   .script = "DELETE FROM audit_log WHERE id IN (2, 3); "
                             "DELETE FROM audit_chain WHERE audit_id IN (2, 3);",
                   .kind = Kind::Removed,
                   .rowId = 2},
        TamperCase{.name = "DeletedFirstRow",
                   .script = "DELETE FROM audit_log WHERE id = 1; "
                             "DELETE FROM audit_chain WHERE audit_id = 1;",
                   .kind = Kind::Removed,
                   .rowId = 1},
        TamperCase{.name = "SwappedContents",
                   .script = "CREATE TEMP TABLE old AS SELECT * FROM audit_log WHERE id IN (2, 5);"
                             "UPDATE audit_log SET (action, details, actor, timestamp) = "
                             "(SELECT action, details, actor, timestamp FROM old "
                             "WHERE old.id = 7 - audit_log.id) WHERE id IN (2, 5);",
                   .kind = Kind::Changed,
                   .rowId = 2},
        TamperCase{.name = "SwappedNeighbours",
                   .script = "CREATE TEMP TABLE old AS SELECT * FROM audit_log WHERE id IN (3, 4);"
                             "UPDATE audit_log SET (action, details, actor, timestamp) = "
                             "(SELECT action, details, actor, timestamp FROM old "
                             "WHERE old.id = 7 - audit_log.id) WHERE id IN (3, 4);",
                   .kind = Kind::Changed,
                   .rowId = 3},
        TamperCase{.name = "SwappedWithTheirTags",
                   .script = "UPDATE audit_log SET id = -id WHERE id IN (2, 5);"
                             "UPDATE audit_log SET id = 7 + id WHERE id < 0;"
                             "UPDATE audit_chain SET audit_id = -audit_id WHERE audit_id IN (2, 5);"
                             "UPDATE audit_chain SET audit_id = 7 + audit_id WHERE audit_id < 0;",
                   .kind = Kind::Changed,
                   .rowId = 2},
        TamperCase{.name = "InsertedWithoutTag",
                   .script = kMakeRoomAtThree,
                   .kind = Kind::Inserted,
                   .rowId = 3},
        TamperCase{.name = "InsertedWithCopiedTag",
                   .script = std::string(kMakeRoomAtThree) +
                             "INSERT INTO audit_chain (audit_id, tag) "
                             "SELECT 3, tag FROM audit_chain WHERE audit_id = 2;",
                   .kind = Kind::Inserted,
                   .rowId = 3},
        TamperCase{.name = "InsertedWithMadeUpTag",
                   .script = std::string(kMakeRoomAtThree) +
                             "INSERT INTO audit_chain (audit_id, tag) "
                             "VALUES (3, lower(hex(randomblob(32))));",
                   .kind = Kind::Inserted,
                   .rowId = 3},
        TamperCase{.name = "TagDeleted",
                   .script = "DELETE FROM audit_chain WHERE audit_id = 3",
                   .kind = Kind::Removed,
                   .rowId = 3},
        TamperCase{.name = "NewestRowsCutAgainstCheckpoint",
                   .script = std::string(kCutAfterFour) + kResetCounter,
                   .checkpointRow = 6,
                   .kind = Kind::Cut,
                   .rowId = 4},
        TamperCase{.name = "NewestRowsCutShownByTheIdCounter",
                   .script = kCutAfterFour,
                   .kind = Kind::Cut,
                   .rowId = 4},
        TamperCase{.name = "NewestTagDeletedAgainstCheckpoint",
                   .script = "DELETE FROM audit_chain WHERE audit_id = 6",
                   .checkpointRow = 6,
                   .kind = Kind::Cut,
                   .rowId = 6},
        TamperCase{.name = "NewestTagsRemovedRowsRewrittenThenNextUnlock",
                   .script = "DELETE FROM audit_chain WHERE audit_id >= 5;"
                             "UPDATE audit_log SET action = 'LOGIN_FAIL', details = 'Failed "
                             "login', actor = 'boss' WHERE id >= 5;",
                   .nextUnlock = true,
                   .kind = Kind::Untagged,
                   .rowId = 5},
        TamperCase{.name = "NewestTagsRemovedThenNextUnlock",
                   .script = "DELETE FROM audit_chain WHERE audit_id >= 5",
                   .nextUnlock = true,
                   .kind = Kind::Untagged,
                   .rowId = 5},
        TamperCase{.name = "RowAddedAtTheEndWithoutTagThenNextUnlock",
                   .script = "INSERT INTO audit_log (action, details, actor) "
                             "VALUES ('LOGIN_FAIL', 'Failed login', 'eve')",
                   .nextUnlock = true,
                   .kind = Kind::Untagged,
                   .rowId = 7},
        // A program that ended before it had the key leaves rows nobody can vouch for.
        TamperCase{.name = "RowsOfAProgramThatNeverUnlockedThenNextUnlock",
                   .rowsWithoutKey = 2,
                   .nextUnlock = true,
                   .kind = Kind::Untagged,
                   .rowId = 7},
        TamperCase{.name = "WrongMasterKey", .wrongKey = true, .kind = Kind::Changed, .rowId = 1},
        // What the chain cannot tell without a checkpoint.
        TamperCase{.name = "NewestRowsCutAndCounterResetWithoutCheckpoint",
                   .script = std::string(kCutAfterFour) + kResetCounter,
                   .newestTagRow = 4},
        TamperCase{.name = "NewestTagDeletedWithoutCheckpoint",
                   .script = "DELETE FROM audit_chain WHERE audit_id = 6",
                   .unchained = 1,
                   .newestTagRow = 5},
        TamperCase{.name = "RowAddedAtTheEndWithoutTag",
                   .script = "INSERT INTO audit_log (action, details, actor) "
                             "VALUES ('LOGIN_FAIL', 'Failed login', 'eve')",
                   .unchained = 1},
        // Not tampering.
        TamperCase{.name = "CheckpointOfAnOlderRow", .checkpointRow = 3},
        TamperCase{.name = "CheckpointOfTheNewestRow", .checkpointRow = 6},
        TamperCase{.name = "NextUnlock", .nextUnlock = true, .newestTagRow = 7},
        TamperCase{.name = "UnchainedNewestRows", .rowsWithoutKey = 2, .unchained = 2},
        TamperCase{.name = "UnchainedNewestRowsWithCheckpoint",
                   .checkpointRow = 6,
                   .rowsWithoutKey = 2,
                   .unchained = 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuditVerifyFixture, AnEmptyLogHoldsWithNoCheckpoint) {
    const AuditChainState state = verify();
    EXPECT_FALSE(state.broken);
    EXPECT_EQ(state.rowsChecked, 0);
    EXPECT_EQ(state.checkpoint, "");
}

TEST_F(AuditVerifyFixture, EveryRowRemovedShowsByTheIdCounter) {
    writeChained(2);
    tamper("DELETE FROM audit_log; DELETE FROM audit_chain;");
    const AuditChainState state = verify();
    ASSERT_TRUE(state.broken);
    // The id counter still stands at 2 although no row is left. The row named is the newest one
    // remaining, hence 0.
    EXPECT_EQ(state.broken->kind, Kind::Cut);
    EXPECT_EQ(state.broken->rowId, 0);
}

// Within one program, rows logged without a key wait for it: writeChained() sets the key, and the
// three waiting rows are chained ahead of rows 4 and 5. After unlockInNextProgram() such rows
// would be a break instead.
TEST_F(AuditVerifyFixture, RowsWrittenWithoutKeyBeforeChainedOnesAreChainedByTheNextKey) {
    writeWithoutKey(3);
    writeChained(2);
    const AuditChainState state = verify(tagOf(5));
    EXPECT_FALSE(state.broken) << state.broken->message;
    EXPECT_EQ(state.rowsChecked, 5);
    EXPECT_EQ(state.unchained, 0);
}

// The three are one digit short, right in length but with a letter outside hex, and wrong in both
// ways. Such input gives an error and no state at all, rather than a state with a break. An
// upper-case F is a hex digit too.
TEST_F(AuditVerifyFixture, ACheckpointThatIsNotHexIsRefused) {
    writeChained(1);
    for (const std::string& bad :
         {std::string(63, 'a'), std::string(64, 'g'), std::string("xyz")}) {
        const auto state = VerifyAuditChain(db(), kVerifyKey, bad);
        ASSERT_FALSE(state) << bad;
        EXPECT_THAT(state.error().message, HasSubstr("64 hex digits"));
    }
    EXPECT_TRUE(isAuditCheckpoint(std::string(64, 'F')));
}

TEST_F(AuditVerifyFixture, UpperCaseCheckpointMatches) {
    writeChained(2);
    std::string checkpoint = tagOf(2);
    // toupper() is defined only for values of unsigned char and EOF, hence the inner cast.
    for (char& c : checkpoint) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(verify(checkpoint).broken);
}

// The callback gets row 2 with its changed text and then rows 3 and 4, so a listing made during
// the walk is complete even when the chain breaks. rowsChecked counts all four.
TEST_F(AuditVerifyFixture, EveryRowIsHandedOnInIdOrderPastABreak) {
    writeChained(4);
    tamper("UPDATE audit_log SET details = 'file 99' WHERE id = 2");
    std::vector<std::string> seen;
    const auto state = VerifyAuditChain(db(), kVerifyKey, {}, [&](const AuditRow& row) {
        seen.push_back(std::to_string(row.ID) + " " + row.Details);
    });
    ASSERT_TRUE(state);
    ASSERT_TRUE(state->broken);
    EXPECT_EQ(state->broken->rowId, 2);
    EXPECT_EQ(seen, (std::vector<std::string>{"1 file 1", "2 file 99", "3 file 3", "4 file 4"}));
    EXPECT_EQ(state->rowsChecked, 4);
}

// More rows than one read takes, so that the walk crosses read transactions.
constexpr int kManyRows = 2500;

// The walk has to carry the chain from one read into the next; if it were lost in between, the
// intact log would already show a break. The change at 2001 lies far down, after 2000 rows that
// hold.
TEST_F(AuditVerifyFixture, ALongChainHoldsAcrossReadsAndBreaksWhereChanged) {
    writeChained(kManyRows);
    const AuditChainState intact = verify(tagOf(kManyRows));
    EXPECT_FALSE(intact.broken) << intact.broken->message;
    EXPECT_EQ(intact.rowsChecked, kManyRows);

    tamper("UPDATE audit_log SET actor = 'eve' WHERE id = 2001");
    const AuditChainState broken = verify();
    ASSERT_TRUE(broken.broken);
    EXPECT_EQ(broken.broken->rowId, 2001);
}

// There are 2503 rows in the end: 2 chained, 2500 waiting and one more, also without a key because
// writeWithoutKey() dropped it. The walk reads its first rows while some have no tags yet, and
// later rows after they have got them. That mix must not look like untagged rows in front of
// chained ones.
TEST_F(AuditVerifyFixture, RowsChainedWhileTheWalkReadsThemAreNoBreak) {
    writeChained(2);
    writeWithoutKey(kManyRows);
    db().LogAction("LOGIN", "Success", "ann");
    std::vector<std::int64_t> seen;
    const auto state = VerifyAuditChain(db(), kVerifyKey, {}, [&](const AuditRow& row) {
        seen.push_back(row.ID);
        // The writer chains the waiting rows after the first read and before the next.
        if (row.ID == 1) {
            db().Audit().setChainKey(kVerifyKey);
            ASSERT_TRUE(db().Audit().flush());
        }
    });
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_FALSE(state->broken) << state->broken->message;
    EXPECT_EQ(state->unchained, 0);
    // By now the waiting rows are chained, so the checkpoint is the tag of the last row, 2503.
    EXPECT_EQ(state->checkpoint, tagOf(kManyRows + 3));
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kManyRows + 3));
    // No row is handed on twice or left out where one read ends and the next begins: position i
    // holds id i + 1.
    for (std::size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i], static_cast<std::int64_t>(i + 1));
}

struct LineCase {
    const char* name;
    AuditChainState state;
    const char* line;
};

class AuditChainLineText : public ::testing::TestWithParam<LineCase> {};

TEST_P(AuditChainLineText, SaysWhetherTheChainHolds) {
    EXPECT_EQ(auditChainLine(GetParam().state), GetParam().line);
}

// A single row takes the singular. Unchained rows leave the trail intact and only add the note in
// brackets. A broken state shows its message in place of the count: 50 rows were checked, but the
// line names only row 42.
INSTANTIATE_TEST_SUITE_P(
    Lines, AuditChainLineText,
    ::testing::Values(
        LineCase{
            "Intact", {.rowsChecked = 120, .checkpoint = "ab"}, "Audit trail: intact, 120 rows."},
        LineCase{"OneRow", {.rowsChecked = 1}, "Audit trail: intact, 1 row."},
        LineCase{"Unchained",
                 {.rowsChecked = 5, .unchained = 2},
                 "Audit trail: intact, 5 rows (the newest 2 not chained yet: written while no "
                 "key was open)."},
        LineCase{
            "Broken",
            {.rowsChecked = 50, .broken = AuditChainBreak{Kind::Changed, 42, "row 42 was changed"}},
            "Audit trail: broken, row 42 was changed."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ark
