// Resolution of a level key: from the holder's grants, down its generation's steps and back
// through the links, and nothing above the step held or across an owed link.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "byte_strings.h"
#include "keyring.h"
#include "levels.h"

namespace level_reader {
namespace {

using test_bytes::Ascending;

// Three generations; 2 links every step to 1, 3 only steps 1 to 7 (its maker stood at 7).
Bytes TopKey(std::uint64_t generation) {
    // Each top key is its generation's number repeated 32 times, so generations 1, 2 and 3 get
    // distinct keys that are the same on every run.
    return Bytes(32, static_cast<std::uint8_t>(generation));
}

Bytes LevelKey(std::uint64_t generation, int step) {
    return LevelKeyBelow(TopKey(generation), kTopStep, step);
}

// A link seals the key of the generation before under the newer generation's key of the same step,
// so links lead from newer to older only. The damaged one is named by its newer end: {2, 5} joins
// generation 2 to 1 at step 5.
std::map<GenerationStep, std::string> Links(std::optional<GenerationStep> damaged = {}) {
    std::map<GenerationStep, std::string> links;
    auto link = [&](std::uint64_t generation, int step) {
        Bytes sealed = SealWithNonce(LevelKey(generation, step), Ascending(0x30, 12),
                                     LevelKey(generation - 1, step), LinkAad(generation, step));
        // An empty optional equals no link, so by default none is damaged. A damaged link stays in
        // the map, so the keyring finds it but cannot open it, which is a different refusal from a
        // missing link.
        if (damaged == GenerationStep{generation, step}) sealed.back() ^= 0x01;
        links[{generation, step}] = ToHex(sealed);
    };
    for (int step = 1; step <= 10; ++step) link(2, step);
    for (int step = 1; step <= 7; ++step) link(3, step);
    return links;
}

struct Held {
    std::uint64_t generation;
    int step;
};

struct ResolutionCase {
    const char* name;
    std::vector<Held> held;
    GenerationStep wanted;
    const char* refusal;  // nullptr: reached
    std::optional<GenerationStep> damagedLink = {};
};

class ResolutionTest : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(ResolutionTest, ReachesExactlyWhatGrantsAndLinksAllow) {
    Keyring keys(Links(GetParam().damagedLink));
    for (const Held& held : GetParam().held) {
        keys.HoldLevelKey(held.generation, held.step, LevelKey(held.generation, held.step));
    }
    const auto [generation, step] = GetParam().wanted;
    auto key = keys.LevelKey(generation, step);
    if (GetParam().refusal == nullptr) {
        ASSERT_TRUE(key) << key.error();
        EXPECT_EQ(*key, LevelKey(generation, step));
    } else {
        ASSERT_FALSE(key);
        EXPECT_NE(key.error().find(GetParam().refusal), std::string::npos) << key.error();
    }
}

// From {3, 7}, key {1, 7} takes two links, (3, 7) and then (2, 7). With link (2, 5) damaged, a
// holder of {2, 5} has no other way to {1, 5}, while a holder of {2, 10} opens link (2, 10) and
// derives step 5 from {1, 10}.
INSTANTIATE_TEST_SUITE_P(
    Keys, ResolutionTest,
    ::testing::Values(
        ResolutionCase{"LowerStepOfItsGeneration", {{3, 10}}, {3, 4}, nullptr},
        ResolutionCase{"HigherStepOfItsGeneration", {{3, 5}}, {3, 6}, "held at step 5 only"},
        ResolutionCase{"OlderGenerationAtItsStep", {{3, 7}}, {1, 7}, nullptr},
        ResolutionCase{"OlderGenerationBelowItsStep", {{3, 10}}, {1, 3}, nullptr},
        ResolutionCase{"OlderGenerationAboveItsStep", {{3, 7}}, {1, 8}, "held at step 7 only"},
        ResolutionCase{"AcrossAnOwedLink", {{3, 10}}, {2, 10}, "no link of generation 3"},
        ResolutionCase{"AnOlderGrantServesWhereLinksAreOwed", {{3, 10}, {1, 10}}, {1, 10}, nullptr},
        ResolutionCase{"ANewerGeneration", {{1, 10}}, {2, 1}, "no key of generation 2 or later"},
        ResolutionCase{"NothingHeld", {}, {1, 1}, "no key of generation 1 or later"},
        ResolutionCase{"ThroughADamagedLink",
                       {{2, 5}},
                       {1, 5},
                       "link (2, 5) does not open",
                       GenerationStep{2, 5}},
        ResolutionCase{
            "AroundADamagedLinkFromAbove", {{2, 10}}, {1, 5}, nullptr, GenerationStep{2, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReachedSteps, StopAtTheOwedLinks) {
    Keyring keys(Links());
    keys.HoldLevelKey(3, 10, LevelKey(3, 10));
    EXPECT_EQ(keys.ReachedSteps({1, 2, 3}),
              (std::map<std::uint64_t, int>{{1, 7}, {2, 7}, {3, 10}}));
    keys.HoldLevelKey(1, 10, LevelKey(1, 10));
    // Generation 1 rises to 10 by its own grant, but 2 stays at 7, since no link leads from 1 up
    // to 2.
    EXPECT_EQ(keys.ReachedSteps({1, 2, 3}),
              (std::map<std::uint64_t, int>{{1, 10}, {2, 7}, {3, 10}}));
}

// The order 3, 8, 5 checks both that a higher step replaces a lower one and that a later, lower
// one does not replace it. Generation 3 is absent from the result because nothing held reaches it.
TEST(ReachedSteps, OfTwoKeysOfAGenerationTheHigherStepIsKept) {
    Keyring keys(Links());
    keys.HoldLevelKey(2, 3, LevelKey(2, 3));
    keys.HoldLevelKey(2, 8, LevelKey(2, 8));
    keys.HoldLevelKey(2, 5, LevelKey(2, 5));
    EXPECT_EQ(keys.ReachedSteps({1, 2, 3}), (std::map<std::uint64_t, int>{{1, 8}, {2, 8}}));
}

}  // namespace
}  // namespace level_reader
