/*
 * Checks the audit log's writer and the tag functions beneath it. The tests log actions through
 * the vault, call flush() so that the rows reach the database, then compare the tags in
 * audit_chain with tags computed here by an independent HMAC chain over the stored rows. The tests
 * also set and drop the chain key, change tables behind the writer's back and reopen the vault, to
 * see which rows get a tag and which are only reported. Messages from the writer's error sink
 * gather in the fixture under a mutex. The last tests call AuditChainKey and AuditTag directly,
 * without a vault.
 */
#include "core/audit/audit_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "core/audit/audit_chain.h"
#include "core/crypto/crypto.h"
#include "vault_fixture.h"

namespace ark {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Rows;

const SecretBytes kWriterMasterKey(kKeySize, 0x5a);
// The writer chains with the session's audit key, which the master key gives.
const VaultKeys::Snapshot kWriterKeys = MasterKeyOnly(kWriterMasterKey);

// The chain as the audit trail's documentation states it, built here from HMAC-SHA-256 alone so
// that the product's own tag function is never its own measure.
Bytes hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    // SHA-256 gives 32 bytes, so the buffer is sized beforehand and the size HMAC returns is
    // checked against it.
    Bytes mac(32);
    unsigned int size = 0;
    EXPECT_TRUE(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(),
                     data.size(), mac.data(), &size));
    EXPECT_EQ(size, mac.size());
    return mac;
}

// HKDF-SHA-256 (RFC 5869) without a salt, under the chain's label: 32 bytes are one block.
Bytes referenceChainKey(std::span<const std::uint8_t> masterKey) {
    // HKDF's extract step: a missing salt counts as 32 zero bytes, and the salt is the HMAC key
    // while the master key is the data. Swapping the two would give another key.
    const Bytes pseudoRandomKey = hmacSha256(Bytes(32, 0), masterKey);
    const std::string_view label = "arkwell audit chain v1";
    Bytes info(label.begin(), label.end());
    // HKDF's expand step ends each block's input with a counter that starts at 1. Since 32 bytes
    // fill exactly one block, no second round is needed.
    info.push_back(0x01);
    return hmacSha256(pseudoRandomKey, info);
}

// HMAC-SHA-256 over the previous tag, then the id (as decimal text), action, details, actor and
// timestamp, each after its length as 8 bytes, most significant first.
Bytes referenceTag(std::span<const std::uint8_t> chainKey, std::span<const std::uint8_t> previous,
                   const std::vector<std::string>& fields) {
    Bytes input(previous.begin(), previous.end());
    for (const std::string& field : fields) {
        // Writes the length as a big-endian 64-bit number. For "LOGIN" the shifts 56 down to 8
        // give seven zero bytes and the shift 0 gives 0x05, then the five letters follow. The
        // lengths keep "LOGIN" + "Success" apart from "LOGINS" + "uccess".
        for (int shift = 56; shift >= 0; shift -= 8)
            input.push_back(static_cast<std::uint8_t>(std::uint64_t{field.size()} >> shift));
        input.insert(input.end(), field.begin(), field.end());
    }
    return hmacSha256(chainKey, input);
}

// Fixture that listens to the writer's reports and can compute the chain a second time from the
// table audit_log.
class AuditWriterTest : public testing::VaultFixture {
  protected:
    void SetUp() override {
        VaultFixture::SetUp();
        collectReports();
    }

    // Must run again for each vault opened, because the delay and the sink are set on that vault's
    // own audit object. The short delay keeps the tests of failed writes quick. The sink locks
    // because a report may arrive while the test itself reads the list.
    void collectReports() {
        db().Audit().setRetryDelay(std::chrono::milliseconds(10));
        db().Audit().setErrorSink([this](const std::string& message) {
            std::lock_guard lock(mutex);
            reports.push_back(message);
        });
    }

    // The vault opened afresh, as the next program would open it.
    void openInNextProgram() {
        // The old vault is destroyed before the new one opens, so whatever it held only in memory,
        // such as rows awaiting a key, is gone by then.
        vault.reset();
        auto opened = InitDB(dir.path());
        ASSERT_TRUE(opened) << opened.error().message;
        vault = std::move(*opened);
        collectReports();
    }

    std::vector<std::string> taggedIds() {
        std::vector<std::string> ids;
        for (const auto& row : query("SELECT audit_id FROM audit_chain ORDER BY audit_id"))
            ids.push_back(row[0]);
        return ids;
    }

    // Returns a copy made under the lock, so a matcher can walk it while further reports arrive.
    std::vector<std::string> reported() {
        std::lock_guard lock(mutex);
        return reports;
    }

    // The tags the chain should hold, computed afresh from the rows as stored.
    std::vector<std::string> expectedTags() {
        const Bytes key = referenceChainKey(kWriterMasterKey);
        // The first row has no predecessor, so its tag is linked to 32 zero bytes. Each later row
        // takes the tag just computed, which is why the query must order by id.
        Bytes previous(32, 0);
        std::vector<std::string> tags;
        for (const auto& row :
             query("SELECT id, action, details, actor, timestamp FROM audit_log ORDER BY id")) {
            previous = referenceTag(key, previous, row);
            tags.push_back(toHex(previous));
        }
        return tags;
    }

    std::vector<std::string> storedTags() {
        std::vector<std::string> tags;
        for (const auto& row : query("SELECT tag FROM audit_chain ORDER BY audit_id")) {
            tags.push_back(row[0]);
        }
        return tags;
    }

    std::mutex mutex;
    std::vector<std::string> reports;
};

TEST_F(AuditWriterTest, RowsWrittenWithAKeyAreChainedInOrder) {
    db().Audit().setChainKey(kWriterKeys->auditKey());
    db().LogAction("LOGIN", "Success", "ann");
    db().LogAction("IMPORT", "file 7", "ann");
    db().LogAction("SHRED", "file 7", "bob");
    // A row may still be waiting when LogAction returns, so the tests flush before they query.
    ASSERT_TRUE(db().Audit().flush());
    EXPECT_EQ(
        query("SELECT action, details, actor FROM audit_log ORDER BY id"),
        (Rows{
            {"LOGIN", "Success", "ann"}, {"IMPORT", "file 7", "ann"}, {"SHRED", "file 7", "bob"}}));
    // Comparing whole lists checks content and order at once: a tag computed over the wrong
    // previous tag would differ, and so would every tag after it.
    EXPECT_EQ(storedTags(), expectedTags());
    EXPECT_EQ(storedTags().size(), 3u);
}

// Without a key, rows are stored but get no tag. Setting the key later chains the waiting rows,
// both at the first key and after a key was dropped.
TEST_F(AuditWriterTest, RowsWrittenWithoutAKeyWaitForTheNextKey) {
    db().LogAction("LOGIN_FAIL", "Failed login", "mallory");
    db().LogAction("LOGIN_FAIL", "Failed login", "ann");
    ASSERT_TRUE(db().Audit().flush());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_chain"), "0");

    db().Audit().setChainKey(kWriterKeys->auditKey());
    // No action is logged between setting the key and this flush, so the two tags can only come
    // from the rows that were waiting.
    ASSERT_TRUE(db().Audit().flush());
    EXPECT_EQ(storedTags().size(), 2u);
    EXPECT_EQ(storedTags(), expectedTags());

    db().Audit().dropChainKey();
    db().LogAction("LOGIN_FAIL", "Failed login", "eve");
    ASSERT_TRUE(db().Audit().flush());
    EXPECT_EQ(storedTags().size(), 2u);
    db().Audit().setChainKey(kWriterKeys->auditKey());
    db().LogAction("LOGIN", "Success", "ann");
    ASSERT_TRUE(db().Audit().flush());
    // Two earlier tags, then eve's row from the time without a key, then ann's: four in all, with
    // eve's row linked before the newer one.
    EXPECT_EQ(storedTags().size(), 4u);
    EXPECT_EQ(storedTags(), expectedTags());
}

TEST_F(AuditWriterTest, RowsWrittenWithoutAKeyAreChainedAsStoredNotAsFoundLater) {
    db().LogAction("LOGIN_FAIL", "Failed login", "mallory");
    ASSERT_TRUE(db().Audit().flush());
    const Rows stored = query("SELECT id, action, details, actor, timestamp FROM audit_log");
    // Changes the row between its writing and its chaining. The tag has to cover the values as
    // written, so the change must show as a mismatch and not be sealed into the chain.
    query("UPDATE audit_log SET actor = 'boss'");

    db().Audit().setChainKey(kWriterKeys->auditKey());
    ASSERT_TRUE(db().Audit().flush());
    ASSERT_EQ(stored.size(), 1u);
    const Bytes asStored =
        referenceTag(referenceChainKey(kWriterMasterKey), Bytes(32, 0), stored.front());
    EXPECT_EQ(storedTags(), std::vector<std::string>{toHex(asStored)});
    // expectedTags() reads the altered actor 'boss' and thus arrives at another tag than the
    // stored one.
    EXPECT_NE(storedTags(), expectedTags());
}

TEST_F(AuditWriterTest, RowsLeftUntaggedByAnotherProgramAreReportedOnceAndNeverChained) {
    db().Audit().setChainKey(kWriterKeys->auditKey());
    db().LogAction("LOGIN", "Success", "ann");
    db().LogAction("IMPORT", "file 7", "ann");
    ASSERT_TRUE(db().Audit().flush());
    db().Audit().dropChainKey();
    // These become rows 3 and 4. They are stored without a tag, and the program that could have
    // chained them ends before it gets the key again.
    db().LogAction("LOGIN_FAIL", "Failed login", "eve");
    db().LogAction("LOGIN_FAIL", "Failed login", "eve");
    ASSERT_TRUE(db().Audit().flush());

    openInNextProgram();
    // Row 5 is also written without a key, but by the program that gets the key next, so it is
    // chained, unlike rows 3 and 4.
    db().LogAction("LOGIN_FAIL", "Failed login", "ann");
    db().Audit().setChainKey(kWriterKeys->auditKey());
    db().LogAction("LOGIN", "Success", "ann");
    ASSERT_TRUE(db().Audit().flush());
    // Row 7 goes straight into the table, past the writer. Rows 8 and 9 follow in one flush, and
    // the gap must be reported once, not once per row.
    query("INSERT INTO audit_log (action, details, actor) VALUES ('LOGIN', 'Success', 'boss')");
    db().LogAction("SHRED", "file 7", "ann");
    db().LogAction("SHRED", "file 8", "ann");
    ASSERT_TRUE(db().Audit().flush());

    EXPECT_EQ(taggedIds(), (std::vector<std::string>{"1", "2", "5", "6", "8", "9"}));
    EXPECT_THAT(reported(),
                ElementsAre("Audit log: 2 rows from row 3 on carry no tag and were not written "
                            "by this program (left by one that never had the key, or rewritten "
                            "without it); they stay unchained, and the audit trail shows a break "
                            "at row 3.",
                            "Audit log: row 7 carries no tag and was not written by this program "
                            "(left by one that never had the key, or rewritten without it); it "
                            "stays unchained, and the audit trail shows a break at row 7."));
}

TEST_F(AuditWriterTest, RowsBeyondTheTenThousandKeptWithoutAKeyAreReportedNotChained) {
    // Two rows more than are kept for later chaining. The first 10,000 are the ones chained, so
    // the highest tagged id is 10000 and the report starts at row 10001.
    for (int i = 0; i < 10'002; ++i) db().LogAction("LOGIN_FAIL", "Failed login", "eve");
    ASSERT_TRUE(db().Audit().flush());
    db().Audit().setChainKey(kWriterKeys->auditKey());
    ASSERT_TRUE(db().Audit().flush());
    EXPECT_EQ(scalar("SELECT COUNT(*) || ' ' || MAX(audit_id) FROM audit_chain"), "10000 10000");
    EXPECT_THAT(reported(), ElementsAre(HasSubstr("Audit log: 2 rows from row 10001 on")));
}

TEST_F(AuditWriterTest, AFailedWriteIsReportedKeptAndWrittenOnceItCan) {
    // Renaming the table makes the insert fail, and renaming it back later lets the same waiting
    // entry through.
    query("ALTER TABLE audit_log RENAME TO audit_log_away");
    db().LogAction("LOGIN", "Success", "ann");
    const Status failed = db().Audit().flush();
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().message, HasSubstr("audit_log"));
    EXPECT_THAT(reported(), ElementsAre(HasSubstr("Audit log: cannot write (1 entries waiting)")));

    query("ALTER TABLE audit_log_away RENAME TO audit_log");
    // The entry may need more than one attempt, so flush is repeated until it succeeds. The bound
    // of 500 keeps a writer that never recovers from hanging the test.
    for (int tries = 0; tries < 500 && !db().Audit().flush(); ++tries) {
    }
    EXPECT_EQ(query("SELECT action, actor FROM audit_log"), (Rows{{"LOGIN", "ann"}}));
    EXPECT_THAT(reported().back(), "Audit log: writing again.");
}

TEST_F(AuditWriterTest, RowsThatCannotBeWrittenAtTheEndAreReportedLost) {
    query("ALTER TABLE audit_log RENAME TO audit_log_away");
    db().LogAction("LOGIN", "Success", "ann");
    db().LogAction("LOGIN", "Success", "bob");
    // Ending the vault while the table is still away leaves both entries unwritten, and the last
    // report has to count them.
    vault.reset();
    EXPECT_THAT(reports.back(), HasSubstr("Audit log: 2 entries could not be written"));
}

TEST(AuditChainKey, IsTheMasterKeysHkdfUnderItsOwnLabel) {
    const SecretBytes key = AuditChainKey(kWriterMasterKey);
    EXPECT_EQ(toHex(key), toHex(referenceChainKey(kWriterMasterKey)));
    const SecretBytes otherMaster(kKeySize, 0x5b);
    EXPECT_EQ(toHex(AuditChainKey(otherMaster)), toHex(referenceChainKey(otherMaster)));
    // A different master key must also change the result, which a function that ignored its
    // argument would fail.
    EXPECT_NE(AuditChainKey(otherMaster), key);
}

// A known row, and the next one linked to it through its tag. The first row's tag is also given
// as the openssl command computes it (openssl kdf ... HKDF, then openssl mac ... HMAC).
TEST(AuditTag, MatchesTheDocumentedHmacForARowAndTheLinkToTheNext) {
    const SecretBytes key = AuditChainKey(kWriterMasterKey);
    const Bytes reference = referenceChainKey(kWriterMasterKey);
    const AuditRow first{7, "LOGIN", "Success", "ann", "2026-12-17 01:00:00"};
    const AuditRow second{8, "IMPORT", "file 12, level 5", "ann", "2026-12-17 01:00:02"};

    const Bytes firstTag = AuditTag(key, Bytes(kAuditTagSize, 0), first);
    EXPECT_EQ(toHex(firstTag),
              toHex(referenceTag(reference, Bytes(32, 0),
                                 {"7", "LOGIN", "Success", "ann", "2026-12-17 01:00:00"})));
    // The fixed value catches a mistake made alike in AuditTag and in the reference functions
    // above, which a comparison between the two would miss.
    EXPECT_EQ(toHex(firstTag), "0abec17039c708cf6325541d16938edfb00b4ee4de03de71e0bb79a661188d47");

    // Passing the first tag as the previous one checks the link itself, which the all-zero start
    // of the first row cannot show.
    const Bytes secondTag = AuditTag(key, firstTag, second);
    EXPECT_EQ(
        toHex(secondTag),
        toHex(referenceTag(reference, firstTag,
                           {"8", "IMPORT", "file 12, level 5", "ann", "2026-12-17 01:00:02"})));
}

TEST(AuditTag, EveryFieldAndThePreviousTagCount) {
    const SecretBytes key = AuditChainKey(kWriterMasterKey);
    const Bytes zero(kAuditTagSize, 0);
    const AuditRow row{7, "LOGIN", "Success", "ann", "2026-12-17 01:00:00"};
    const Bytes tag = AuditTag(key, zero, row);
    // Five copies of one row, each then changed in a single field, so a tag that stays the same
    // points to the field left out. The changes are small on purpose: one letter fewer, a trailing
    // space, one second later.
    std::vector<AuditRow> changed(5, row);
    changed[0].ID = 8;
    changed[1].Action = "LOGIN_FAIL";
    changed[2].Details = "Succes";
    changed[3].Actor = "ann ";
    changed[4].Timestamp = "2026-12-17 01:00:01";
    for (const AuditRow& other : changed) EXPECT_NE(AuditTag(key, zero, other), tag);
    // Moving a character between fields gives another input, not the same one.
    EXPECT_NE(AuditTag(key, zero, AuditRow{7, "LOGINS", "uccess", "ann", row.Timestamp}), tag);
    // The same row after another previous tag: without this dependence, rows could change places
    // or vanish unseen.
    EXPECT_NE(AuditTag(key, Bytes(kAuditTagSize, 1), row), tag);
}

}  // namespace
}  // namespace ark
