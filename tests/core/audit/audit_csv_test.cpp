/*
 * Checks the exact text of exported audit lines and of their header: the fields come out in
 * another order than the row holds them, the text cells stand in quotes, and a carriage return and
 * line feed end the line.
 */
#include "core/audit/audit_csv.h"

#include <gtest/gtest.h>

namespace ark {
namespace {

struct CsvCase {
    const char* name;
    AuditRow row;
    const char* line;
};

class AuditCsv : public ::testing::TestWithParam<CsvCase> {};

TEST_P(AuditCsv, QuotesEveryCellAndDisarmsFormulas) {
    EXPECT_EQ(AuditCsvLine(GetParam().row), GetParam().line);
}

// A quote inside a cell is doubled, while commas and line feeds stay as they are. A cell that
// begins with =, - or @ gets an apostrophe in front, so -2+3 becomes '-2+3 and a spreadsheet takes
// it as text.
INSTANTIATE_TEST_SUITE_P(
    Cells, AuditCsv,
    ::testing::Values(CsvCase{"Plain",
                              {4, "LOGIN", "Success", "ann", "2026-12-17 01:00:00"},
                              "4,\"2026-12-17 01:00:00\",\"ann\",\"LOGIN\",\"Success\"\r\n"},
                      CsvCase{"QuotesCommasAndLineBreaks",
                              {5, "LOGIN_FAIL", "Failed login", "a\"b,c\nd", "t"},
                              "5,\"t\",\"a\"\"b,c\nd\",\"LOGIN_FAIL\",\"Failed login\"\r\n"},
                      CsvCase{"FormulaCharactersLead",
                              {6, "LOGIN_FAIL", "-2+3", "=HYPERLINK(\"x\")", "@t"},
                              "6,\"'@t\",\"'=HYPERLINK(\"\"x\"\")\",\"LOGIN_FAIL\",\"'-2+3\"\r\n"},
                      CsvCase{"EmptyCells", {7, "", "", "", ""}, "7,\"\",\"\",\"\",\"\"\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AuditCsvHeader, NamesTheColumnsInLineOrder) {
    EXPECT_EQ(AuditCsvHeader(), "id,timestamp,actor,action,details\r\n");
}

}  // namespace
}  // namespace ark
