#include "server/request_audit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "../core/vault_fixture.h"

namespace ark::testing {
namespace {

using namespace std::chrono_literals;

// The folding of HTTPS request rows, on a real vault, with a clock the test moves.
class RequestAuditTest : public VaultFixture {
  protected:
    RequestAudit::Clock clock() {
        return [this] { return std::chrono::steady_clock::time_point(now.load()); };
    }
    void advance(std::chrono::steady_clock::duration by) { now = now.load() + by; }

    // The rows written since the last call, "details|actor".
    std::vector<std::string> newRows() {
        EXPECT_TRUE(db().Audit().flush());
        std::vector<std::string> rows;
        for (const auto& row : query("SELECT action, details, actor FROM audit_log WHERE id > ? "
                                     "ORDER BY id",
                                     {std::to_string(lastId)})) {
            EXPECT_EQ(row[0], "HTTPS_REQUEST");
            rows.push_back(row[1] + "|" + row[2]);
        }
        const std::string newest = scalar("SELECT MAX(id) FROM audit_log");
        if (!newest.empty()) lastId = std::stoll(newest);
        return rows;
    }

    std::atomic<std::chrono::steady_clock::duration> now{std::chrono::hours(1)};
    std::int64_t lastId = 0;
};

using Rows = std::vector<std::string>;

TEST_F(RequestAuditTest, RepeatedFailuresWithinAMinuteBecomeOneRowAfterIt) {
    RequestAudit audit(db().Audit(), clock());
    for (int i = 0; i < 58; ++i) {
        audit.record("eve", 401, "1.2.3.4");
        advance(1s);
    }
    // The first at once; the repeats wait for the minute to pass.
    EXPECT_EQ(newRows(), Rows{"401 from 1.2.3.4|eve"});
    audit.sweep();
    EXPECT_EQ(newRows(), Rows{});

    advance(2s);  // the minute since the first has passed
    audit.sweep();
    EXPECT_EQ(newRows(), Rows{"401 from 1.2.3.4, 57 more times|eve"});
    audit.sweep();
    EXPECT_EQ(newRows(), Rows{});

    // A new minute opens with a row of its own.
    audit.record("eve", 401, "1.2.3.4");
    audit.record("eve", 401, "1.2.3.4");
    EXPECT_EQ(newRows(), Rows{"401 from 1.2.3.4|eve"});
    audit.close();
    EXPECT_EQ(newRows(), Rows{"401 from 1.2.3.4, 1 more time|eve"});
}

TEST_F(RequestAuditTest, FailuresFoldByAddressAndStatusWhateverTheNameAndSuccessesNever) {
    RequestAudit audit(db().Audit(), clock());
    const struct {
        const char* actor;
        int status;
        const char* address;
    } requests[] = {
        {"eve", 401, "1.2.3.4"}, {"eve", 401, "1.2.3.4"}, {"anonymous", 401, "1.2.3.4"},
        {"eve", 401, "5.6.7.8"}, {"ann", 200, "1.2.3.4"}, {"ann", 200, "1.2.3.4"},
        {"eve", 403, "1.2.3.4"}, {"eve", 401, "1.2.3.4"}, {"eve", 401, "5.6.7.8"},
    };
    for (const auto& request : requests)
        audit.record(request.actor, request.status, request.address);
    EXPECT_EQ(newRows(),
              (Rows{"401 from 1.2.3.4|eve", "401 from 5.6.7.8|eve", "200 from 1.2.3.4|ann",
                    "200 from 1.2.3.4|ann", "403 from 1.2.3.4|eve"}));
    // Counts still held are written when the audit closes (the service stops); a count over
    // several names gives none of them.
    audit.close();
    EXPECT_EQ(newRows(), (Rows{"401 from 1.2.3.4, 3 more times|(several names)",
                               "401 from 5.6.7.8, 1 more time|eve"}));
}

// Distinct long names from one address cost one row a minute, and that row keeps a bounded part
// of the name.
TEST_F(RequestAuditTest, LongVaryingNamesFromOneAddressFoldAndAreCut) {
    RequestAudit audit(db().Audit(), clock());
    const std::string first = std::string(6000, 'a');
    audit.record(first, 401, "1.2.3.4");
    for (int i = 0; i < 200; ++i)
        audit.record(std::string(6000, 'b') + std::to_string(i), 401, "1.2.3.4");
    EXPECT_EQ(newRows(),
              Rows{"401 from 1.2.3.4|" + std::string(64, 'a') + "\u2026(cut, 6000 bytes)"});
    advance(61s);
    audit.sweep();
    EXPECT_EQ(newRows(), Rows{"401 from 1.2.3.4, 200 more times|(several names)"});
}

TEST_F(RequestAuditTest, AFullTableWritesFurtherFailuresUnfolded) {
    RequestAudit audit(db().Audit(), clock(), 2);
    for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.3", "10.0.0.1"})
        audit.record("eve", 401, address);
    EXPECT_EQ(newRows(), (Rows{"401 from 10.0.0.1|eve", "401 from 10.0.0.2|eve",
                               "401 from 10.0.0.3|eve", "401 from 10.0.0.3|eve"}));

    // Once windows have passed, their places are free again.
    advance(61s);
    audit.record("eve", 401, "10.0.0.3");
    audit.record("eve", 401, "10.0.0.3");
    EXPECT_EQ(newRows(), (Rows{"401 from 10.0.0.1, 1 more time|eve", "401 from 10.0.0.3|eve"}));
    audit.close();
    EXPECT_EQ(newRows(), Rows{"401 from 10.0.0.3, 1 more time|eve"});
}

// The table holds 4096 open minutes: the failures of a 4097th address are each a row of their own.
TEST_F(RequestAuditTest, TheTableHoldsFourThousandNinetySixOpenMinutes) {
    RequestAudit audit(db().Audit(), clock());
    const auto address = [](int i) {
        return "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    };
    for (int i = 0; i < 4096; ++i) audit.record("eve", 401, address(i));
    EXPECT_EQ(newRows().size(), 4096u);

    audit.record("eve", 401, address(0));
    audit.record("eve", 401, address(4095));
    audit.record("eve", 401, "10.1.0.0");
    audit.record("eve", 401, "10.1.0.0");
    EXPECT_EQ(newRows(), (Rows{"401 from 10.1.0.0|eve", "401 from 10.1.0.0|eve"}));
    audit.close();
    EXPECT_EQ(newRows(), (Rows{"401 from 10.0.0.0, 1 more time|eve",
                               "401 from 10.0.15.255, 1 more time|eve"}));
}

}  // namespace
}  // namespace ark::testing
