/*
 * Checks how the audit log is read back: by page, by filter, as lists of choices and as a CSV
 * export. Rows are mostly planted by SQL, past the writer, so that ids and timestamps are known
 * beforehand; one test goes through the writer to see that reads include what it has just been
 * given. ids() reads one page, and walk() joins pages by passing the last id of one as the upper
 * bound of the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/audit/audit_csv.h"
#include "core/audit/audit_csv_file.h"
#include "core/catalogue/database.h"
#include "vault_fixture.h"

namespace ark {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Rows planted as stored, ids 1 to 6 in this order.
const std::vector<std::vector<std::string>> kPlanted = {
    {"LOGIN", "Success", "alice", "2026-03-01 08:00:00"},
    {"LOGIN_FAIL", "Failed login", "Mallory", "2026-03-01 23:59:59"},
    {"IMPORT", "file 4", "alice", "2026-03-02 00:00:00"},
    {"DELETE", "file 4", "ALICE_admin", "2026-03-03 12:00:00"},
    {"LOGIN", "Success", "bob", "2026-03-04 09:00:00"},
    {"LOGIN_FAIL", "Failed login", "50%off", "2026-03-04 10:00:00"},
};

class AuditQueryTest : public testing::VaultFixture {
  protected:
    void plant(const std::vector<std::vector<std::string>>& rows) {
        for (const auto& row : rows) {
            query("INSERT INTO audit_log (action, details, actor, timestamp) VALUES (?, ?, ?, ?)",
                  row);
        }
    }

    // A failed read is recorded as a test failure and gives an empty list, so the caller's
    // comparison still runs.
    std::vector<std::int64_t> ids(const AuditPageRequest& request) {
        auto page = db().ReadAuditPage(request);
        EXPECT_TRUE(page) << page.error().message;
        std::vector<std::int64_t> found;
        for (const AuditRow& row : page.value_or(std::vector<AuditRow>{})) found.push_back(row.ID);
        return found;
    }

    // Every matching id, read page by page as a reader scrolling down would.
    std::vector<std::int64_t> walk(const AuditFilter& filter, int pageSize) {
        std::vector<std::int64_t> all;
        // The bound is exclusive, and the largest value starts the walk at the newest row.
        AuditPageRequest request{filter, std::numeric_limits<std::int64_t>::max(), pageSize};
        for (;;) {
            const auto page = ids(request);
            all.insert(all.end(), page.begin(), page.end());
            // A page that is not full is the last one. When the rows fill the pages exactly, one
            // more read finds an empty page: 6 rows by 2 take four reads. pageSize must be at
            // least 1, so that a full page has a last row for page.back() below.
            if (page.size() < std::size_t(pageSize)) return all;
            request.beforeId = page.back();
        }
    }
};

TEST_F(AuditQueryTest, GivesEveryFieldNewestFirst) {
    plant(kPlanted);
    auto page = db().ReadAuditPage({});
    ASSERT_TRUE(page) << page.error().message;
    ASSERT_EQ(page->size(), kPlanted.size());
    const AuditRow& newest = page->front();
    EXPECT_EQ(newest.ID, 6);
    EXPECT_EQ(newest.Action, "LOGIN_FAIL");
    EXPECT_EQ(newest.Details, "Failed login");
    EXPECT_EQ(newest.Actor, "50%off");
    EXPECT_EQ(newest.Timestamp, "2026-03-04 10:00:00");
    EXPECT_EQ(page->back().ID, 1);
}

struct FilterCase {
    const char* name;
    AuditFilter filter;
    std::vector<std::int64_t> expected;  // newest first
};

class AuditFilterTest : public AuditQueryTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(AuditFilterTest, FindsTheMatchingRows) {
    plant(kPlanted);
    const FilterCase& c = GetParam();
    EXPECT_THAT(ids({c.filter}), ElementsAreArray(c.expected));
    // Small pages walk to the same rows, and the count agrees with them.
    EXPECT_THAT(walk(c.filter, 1), ElementsAreArray(c.expected));
    EXPECT_THAT(walk(c.filter, 2), ElementsAreArray(c.expected));
    auto count = db().CountAudit(c.filter);
    ASSERT_TRUE(count) << count.error().message;
    EXPECT_EQ(*count, std::int64_t(c.expected.size()));
}

constexpr year_month_day day(int d) {
    return year(2026) / March / d;
}

// Part of an actor matches in any case: ALI finds alice (1 and 3) and ALICE_admin (4). A % is
// matched as itself, so only 50%off is found. An action must match whole and in its case, so LOGIN
// does not bring in LOGIN_FAIL. Days include both ends: to day(1) keeps row 2 at 23:59:59 and
// leaves out row 3, one second later at midnight.
INSTANTIATE_TEST_SUITE_P(
    Filters, AuditFilterTest,
    ::testing::Values(FilterCase{"None", {}, {6, 5, 4, 3, 2, 1}},
                      FilterCase{"ActorPartInAnyCase", {.actor = "ALI"}, {4, 3, 1}},
                      FilterCase{"ActorWhole", {.actor = "bob"}, {5}},
                      FilterCase{"ActorPercentIsNoWildcard", {.actor = "%"}, {6}},
                      FilterCase{"ActorUnderscoreIsNoWildcard", {.actor = "e_a"}, {4}},
                      FilterCase{"ActorUnknown", {.actor = "carol"}, {}},
                      FilterCase{"ActionExact", {.action = "LOGIN"}, {5, 1}},
                      FilterCase{"ActionCaseMatters", {.action = "login"}, {}},
                      FilterCase{"ActionQuoteStaysAValue", {.action = "' OR 1=1 --"}, {}},
                      FilterCase{"FromDayIncluded", {.from = day(2)}, {6, 5, 4, 3}},
                      FilterCase{"ToDayIncludedToItsLastSecond", {.to = day(1)}, {2, 1}},
                      FilterCase{"OneDay", {.from = day(3), .to = day(3)}, {4}},
                      FilterCase{"FromAfterTo", {.from = day(4), .to = day(1)}, {}},
                      FilterCase{
                          "AllTogether",
                          {.actor = "alice", .action = "IMPORT", .from = day(1), .to = day(2)},
                          {3}}),
    [](const auto& info) { return std::string(info.param.name); });

// The writer gathers rows for a moment before it writes them; a reader must not miss them.
TEST_F(AuditQueryTest, ShowsWhatWasRecordedAMomentAgo) {
    db().Audit().record("LOGIN", "Success", "alice");
    EXPECT_EQ(db().CountAudit({}).value_or(-1), 1);
    // Recorded after a read, so that the next read has to bring in waiting rows once more, not
    // only the first time.
    db().Audit().record("LOGOUT", "", "alice");
    EXPECT_EQ(ids({}), (std::vector<std::int64_t>{2, 1}));
}

TEST_F(AuditQueryTest, PagesFollowOnWithoutGapsOrRepeats) {
    std::vector<std::vector<std::string>> many;
    for (int i = 0; i < 25; ++i) many.push_back({"IMPORT", "file " + std::to_string(i), "a", ""});
    plant(many);
    std::vector<std::int64_t> expected;
    for (std::int64_t id = 25; id >= 1; --id) expected.push_back(id);
    // 25 rows by 7 come as pages of 7, 7, 7 and 4, the last one starting at id 4.
    EXPECT_THAT(walk({}, 7), ElementsAreArray(expected));
    // The bound itself is left out: before 3 come 2 and 1, before 1 comes nothing.
    EXPECT_THAT(ids({{}, 3, 10}), ElementsAre(2, 1));
    EXPECT_THAT(ids({{}, 1, 10}), IsEmpty());
}

TEST_F(AuditQueryTest, ChoicesAreTheDistinctValuesSorted) {
    plant(kPlanted);
    // Without an actor, the row adds EXPORT to the actions and nothing to the actors.
    query("INSERT INTO audit_log (action, details) VALUES ('EXPORT', 'no actor')");
    auto choices = db().GetAuditChoices();
    ASSERT_TRUE(choices) << choices.error().message;
    EXPECT_THAT(choices->actions, ElementsAre("DELETE", "EXPORT", "IMPORT", "LOGIN", "LOGIN_FAIL"));
    // The order goes by character code: digits, then capitals, then small letters, so Mallory
    // comes before alice.
    EXPECT_THAT(choices->actors, ElementsAre("50%off", "ALICE_admin", "Mallory", "alice", "bob"));
}

// A chrono date can hold a day that does not exist, such as 30 February or a day in month 13. The
// query must answer it with an error, as it does a page size of 0.
TEST_F(AuditQueryTest, RefusesWhatCannotBeAsked) {
    EXPECT_FALSE(db().ReadAuditPage({{}, 10, 0}));
    EXPECT_FALSE(db().ReadAuditPage({{.from = year(2026) / February / 30}}));
    EXPECT_FALSE(db().CountAudit({.to = year(2026) / 13 / 1}));
}

// Binary mode keeps the carriage returns of the line ends, which the comparison needs.
std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(AuditQueryTest, ExportWritesTheHeaderAndTheMatchingRows) {
    plant(kPlanted);
    const auto target = dir.path() / "audit.csv";
    auto written = WriteAuditCsvFile(db(), {.actor = "alice"}, target);
    ASSERT_TRUE(written) << written.error().message;
    // The actor matches in part here too: rows 1 and 3 of alice and row 4 of ALICE_admin.
    EXPECT_EQ(*written, 3);
    auto rows = db().ReadAuditPage({{.actor = "alice"}});
    ASSERT_TRUE(rows);
    std::string expected = AuditCsvHeader();
    for (const AuditRow& row : *rows) expected += AuditCsvLine(row);
    EXPECT_EQ(readWhole(target), expected);
}

TEST_F(AuditQueryTest, ExportGoesPastOnePage) {
    // Makes 2500 rows in one statement, i running from 0 to 2499, so that id 1 is 'file 0'.
    query(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2499) "
        "INSERT INTO audit_log (action, details, actor, timestamp) "
        "SELECT 'IMPORT', 'file ' || i, 'a', '' FROM n");
    const auto target = dir.path() / "audit.csv";
    std::vector<std::int64_t> seen;
    auto written = WriteAuditCsvFile(db(), {}, target, [&](std::int64_t done) {
        seen.push_back(done);
        return true;
    });
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(*written, 2500);
    // The callback hears the number of rows done so far: 0, 1000 and 2000. The last 500 rows end
    // the export without another call.
    EXPECT_THAT(seen, ElementsAre(0, 1000, 2000));
    const std::string text = readWhole(target);
    // 2500 rows and the header; no cell here holds a line break of its own.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2501);
    EXPECT_TRUE(text.ends_with(AuditCsvLine({1, "IMPORT", "file 0", "a", ""})));
}

// A stopped or failed export leaves the file that was there before untouched.
TEST_F(AuditQueryTest, ExportIsWholeOrNothing) {
    plant(kPlanted);
    const auto target = dir.path() / "audit.csv";
    std::ofstream(target) << "before";
    // First the callback stops the export, then a date that does not exist fails it; neither may
    // replace the old text.
    EXPECT_FALSE(WriteAuditCsvFile(db(), {}, target, [](std::int64_t) { return false; }));
    EXPECT_FALSE(WriteAuditCsvFile(db(), {.to = year(2026) / 2 / 30}, target));
    EXPECT_EQ(readWhole(target), "before");
    EXPECT_FALSE(WriteAuditCsvFile(db(), {}, dir.path() / "missing" / "audit.csv"));
}

}  // namespace
}  // namespace ark
