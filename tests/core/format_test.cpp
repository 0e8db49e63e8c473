/*
 * Pins down the text helpers for sizes, access levels and file names with tables of inputs and
 * expected results. Each table feeds one parameterized test, and the names of its cases come from
 * the number or the label in the row. The rows sit mostly at the edges where a result changes, so
 * a shifted boundary or a changed fallback shows up as one named case.
 */
#include "core/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace ark {
namespace {

// A test name for a number: digits, with "Minus" for its sign.
std::string numberName(std::int64_t number) {
    // GoogleTest accepts letters, digits and underscores in such names, so a minus sign has to be
    // spelled out: -1024 becomes Minus1024.
    std::string name = std::to_string(number);
    if (name.front() == '-') name.replace(0, 1, "Minus");
    return name;
}

struct SizeText {
    std::int64_t size;
    std::string text;
};

class FormatBytes : public ::testing::TestWithParam<SizeText> {};

TEST_P(FormatBytes, PicksTheUnitFromTheWholeByteCount) {
    EXPECT_EQ(formatBytes(GetParam().size), GetParam().text);
}

// The largest value, one byte short of 8 EiB, rounds up to "8.0 EiB". The smallest has no positive
// counterpart in 64 bits, so code that negates it first would overflow.
INSTANTIATE_TEST_SUITE_P(
    Format, FormatBytes,
    ::testing::Values(SizeText{0, "0 B"}, SizeText{1, "1 B"}, SizeText{1023, "1023 B"},
                      SizeText{-1, "-1 B"}, SizeText{-1024, "-1024 B"},
                      SizeText{-5'000'000, "-5000000 B"},
                      SizeText{std::numeric_limits<std::int64_t>::min(), "-9223372036854775808 B"},
                      SizeText{1024, "1.0 KiB"}, SizeText{1536, "1.5 KiB"},
                      SizeText{1048575, "1024.0 KiB"}, SizeText{1048576, "1.0 MiB"},
                      SizeText{1073741823, "1024.0 MiB"}, SizeText{1073741824, "1.0 GiB"},
                      SizeText{5'368'709'120, "5.0 GiB"}, SizeText{1LL << 40, "1.0 TiB"},
                      SizeText{1LL << 50, "1.0 PiB"}, SizeText{1LL << 60, "1.0 EiB"},
                      SizeText{std::numeric_limits<std::int64_t>::max(), "8.0 EiB"}),
    [](const auto& info) { return "Bytes" + numberName(info.param.size); });

struct LabelLevel {
    const char* name;
    std::string label;
    std::int64_t level;
};

class LevelFromLabel : public ::testing::TestWithParam<LabelLevel> {};

// Case, trailing spaces and a bare number all count as a mismatch: "10" gives 5, not 10, and so
// does an empty label.
TEST_P(LevelFromLabel, MatchesExactTextOnlyAndDefaultsToFive) {
    EXPECT_EQ(levelFromLabel(GetParam().label), GetParam().level);
}

INSTANTIATE_TEST_SUITE_P(Format, LevelFromLabel,
                         ::testing::Values(LabelLevel{"Public", "Public (1)", 1},
                                           LabelLevel{"Internal", "Internal (5)", 5},
                                           LabelLevel{"Secret", "Secret (7)", 7},
                                           LabelLevel{"TopSecret", "Top Secret (10)", 10},
                                           LabelLevel{"Empty", "", 5},
                                           LabelLevel{"Placeholder", "(Select one)", 5},
                                           LabelLevel{"OtherCase", "secret (7)", 5},
                                           LabelLevel{"TrailingSpace", "Secret (7) ", 5},
                                           LabelLevel{"NumberAlone", "10", 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// Fixes both the texts and their order. The texts are the same ones the table above maps back to
// levels, so the two must change together.
TEST(LevelLabels, OfferedInOrder) {
    std::vector<std::string_view> texts;
    for (const LevelLabel& label : kLevelLabels) texts.push_back(label.text);
    EXPECT_EQ(texts, (std::vector<std::string_view>{"Public (1)", "Internal (5)", "Secret (7)",
                                                    "Top Secret (10)"}));
}

struct LevelTexts {
    std::int64_t level;
    std::string_view label;
    std::string_view mark;
};

class LevelTextsFor : public ::testing::TestWithParam<LevelTexts> {};

// The two functions treat levels between the named ones differently. A label needs an exact level
// and otherwise falls back to "Internal (5)", while the mark goes by range: below 5, from 5, from
// 7 and from 10. Level 9 therefore gets the label "Internal (5)" but the mark "SECRET".
TEST_P(LevelTextsFor, PreselectedLabelAndDesktopMark) {
    EXPECT_EQ(labelForLevel(GetParam().level), GetParam().label);
    EXPECT_EQ(levelMark(GetParam().level), GetParam().mark);
}

INSTANTIATE_TEST_SUITE_P(
    Format, LevelTextsFor,
    ::testing::Values(
        LevelTexts{std::numeric_limits<std::int64_t>::min(), "Internal (5)", "PUBLIC"},
        LevelTexts{-1, "Internal (5)", "PUBLIC"}, LevelTexts{0, "Internal (5)", "PUBLIC"},
        LevelTexts{1, "Public (1)", "PUBLIC"}, LevelTexts{4, "Internal (5)", "PUBLIC"},
        LevelTexts{5, "Internal (5)", "INTERNAL"}, LevelTexts{6, "Internal (5)", "INTERNAL"},
        LevelTexts{7, "Secret (7)", "SECRET"}, LevelTexts{9, "Internal (5)", "SECRET"},
        LevelTexts{10, "Top Secret (10)", "TOP SECRET"},
        LevelTexts{11, "Internal (5)", "TOP SECRET"},
        LevelTexts{std::numeric_limits<std::int64_t>::max(), "Internal (5)", "TOP SECRET"}),
    [](const auto& info) { return "Level" + numberName(info.param.level); });

// One name to reduce to its last element. The label names the case, since the names themselves
// hold characters a test name cannot.
struct PathCase {
    const char* label;
    std::string name;
    std::string last;  // empty: refused
};

class LastPathElement : public ::testing::TestWithParam<PathCase> {};

// Both kinds of slash separate elements on whatever platform runs this, and what remains must not
// be empty, "." or "..". So "a/.." is refused while "a/..." gives "...".
TEST_P(LastPathElement, KeepsOnlyAPlainFileName) {
    const auto result = lastPathElement(GetParam().name);
    if (GetParam().last.empty()) {
        // The message dereferences result just when the assertion has failed, which means that a
        // value is there.
        ASSERT_FALSE(result) << *result;
        EXPECT_EQ(result.error().message, "invalid file name");
    } else {
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(*result, GetParam().last);
    }
}

using namespace std::string_literals;

// The s suffix keeps the characters after an embedded NUL; as a plain literal "a\0b" would shrink
// to "a" and be accepted. "x\0/ok" is refused although its last element is plain, so a NUL
// anywhere in the name counts.
INSTANTIATE_TEST_SUITE_P(
    Format, LastPathElement,
    ::testing::Values(
        PathCase{"Plain", "c.txt", "c.txt"}, PathCase{"Slashes", "a/b/c.txt", "c.txt"},
        PathCase{"BackslashesUpward", "..\\x\\y.bin", "y.bin"},
        PathCase{"SlashesUpward", "../../etc/passwd", "passwd"},
        PathCase{"MixedSeparators", "C:\\Users\\a/mixed.doc", "mixed.doc"},
        PathCase{"Absolute", "/abs/report.pdf", "report.pdf"},
        PathCase{"Hidden", ".hidden", ".hidden"}, PathCase{"ThreeDots", "a/...", "..."},
        PathCase{"TrailingSlash", "dir/", ""}, PathCase{"TrailingBackslash", "dir\\", ""},
        PathCase{"Empty", "", ""}, PathCase{"Dot", ".", ""}, PathCase{"DotDot", "..", ""},
        PathCase{"EndsInDotDot", "a/..", ""}, PathCase{"EndsInDot", "a\\.", ""},
        PathCase{"NulInside", "a\0b"s, ""}, PathCase{"NulBeforeSlash", "x\0/ok"s, ""}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ark
