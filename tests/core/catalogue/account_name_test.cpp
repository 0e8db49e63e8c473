/*
 * Checks auditedName against a table of typed names and the exact text each must come back as. A
 * name of up to 256 bytes returns whole; a longer one keeps its first 64 bytes at most, then an
 * ellipsis and its full length.
 */
#include "core/catalogue/account_name.h"

#include <gtest/gtest.h>

#include <string>

namespace ark {
namespace {

struct AuditedNameCase {
    const char* name;
    std::string typed;
    std::string audited;
};

class AuditedName : public ::testing::TestWithParam<AuditedNameCase> {};

TEST_P(AuditedName, KeepsNamesUpToTheBoundWholeAndCutsLongerOnesVisibly) {
    EXPECT_EQ(auditedName(GetParam().typed), GetParam().audited);
}

// Lengths count bytes, not characters: in the last case 63 + 2 + 300 gives the 365 in the expected
// text, and only 63 bytes are kept.
INSTANTIATE_TEST_SUITE_P(
    Names, AuditedName,
    ::testing::Values(AuditedNameCase{"Empty", "", ""}, AuditedNameCase{"Short", "ann", "ann"},
                      AuditedNameCase{"AtTheBound", std::string(256, 'a'), std::string(256, 'a')},
                      AuditedNameCase{"OneByteOver", std::string(257, 'a'),
                                      std::string(64, 'a') + "\u2026(cut, 257 bytes)"},
                      AuditedNameCase{"SixtyKilobytes", std::string(60000, 'z'),
                                      std::string(64, 'z') + "\u2026(cut, 60000 bytes)"},
                      // "é" is two bytes, the 64th and 65th: the cut goes before it.
                      AuditedNameCase{"CharacterAcrossTheCut",
                                      std::string(63, 'a') + "\u00e9" + std::string(300, 'b'),
                                      std::string(63, 'a') + "\u2026(cut, 365 bytes)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ark
