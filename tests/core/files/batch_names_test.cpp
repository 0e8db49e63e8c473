/*
 * Checks how files in one batch get distinct names. numberedName builds a candidate by inserting a
 * number, and BatchFileNames picks the first free one. Its nameFor reserves nothing: a name counts
 * as used once written is called with it.
 */
#include "core/files/batch_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ark {
namespace {

struct Numbered {
    const char* label;
    std::string name;
    int number;
    std::string expected;
};

class NumberedName : public ::testing::TestWithParam<Numbered> {};

// A dot at the very start does not count as an extension, so ".bashrc" gets its number at the end,
// while ".config.json" is split at its second dot.
TEST_P(NumberedName, GoesBeforeTheLastDot) {
    EXPECT_EQ(numberedName(GetParam().name, GetParam().number), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(BatchNames, NumberedName,
                         ::testing::Values(Numbered{"Extension", "report.pdf", 2, "report (2).pdf"},
                                           Numbered{"TwoExtensions", "a.tar.gz", 2, "a.tar (2).gz"},
                                           Numbered{"NoDot", "README", 2, "README (2)"},
                                           Numbered{"LeadingDotOnly", ".bashrc", 2, ".bashrc (2)"},
                                           Numbered{"LeadingDotAndExtension", ".config.json", 3,
                                                    ".config (3).json"},
                                           Numbered{"TrailingDot", "notes.", 2, "notes (2)."},
                                           Numbered{"TwoDigits", "x.txt", 12, "x (12).txt"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(BatchFileNames, NumbersOnlyClashesInsideTheBatch) {
    BatchFileNames names;
    std::vector<std::string> chosen;
    for (const char* wanted : {"a.txt", "b.txt", "a.txt", "a (2).txt", "a.txt", "B.txt"}) {
        std::string name = names.nameFor(wanted);
        // Has to come before the next nameFor, or the repeated "a.txt" would be offered unchanged.
        // The third "a.txt" finds both the plain name and number 2 taken, and so gets 3.
        names.written(name);
        chosen.push_back(std::move(name));
    }
    // A file literally named like a numbered one moves on too; names differ by letter case.
    EXPECT_EQ(chosen, (std::vector<std::string>{"a.txt", "b.txt", "a (2).txt", "a (2) (2).txt",
                                                "a (3).txt", "B.txt"}));
}

TEST(BatchFileNames, ANameNotWrittenStaysFree) {
    BatchFileNames names;
    EXPECT_EQ(names.nameFor("a.txt"), "a.txt");
    EXPECT_EQ(names.nameFor("a.txt"), "a.txt");
    names.written("a.txt");
    EXPECT_EQ(names.nameFor("a.txt"), "a (2).txt");
}

}  // namespace
}  // namespace ark
