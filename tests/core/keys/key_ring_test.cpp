/*
 * Checks how a KeyRing finds a level key from the keys it holds and the links it was given. SetUp
 * makes random top keys for the generations and seals older keys under newer ones, step by step. A
 * lookup can go down from a held step, or cross a link to the generation before and go down from
 * there, so the tests vary the held keys or the links.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "core/crypto/crypto.h"
#include "core/keys/key_ring.h"
#include "core/keys/level_keys.h"
#include "core/keys/sealed_keys.h"

namespace ark {
namespace {

// Three generations; generation 3 was made by an administrator at 7, so its links above 7 are
// still owed.
class KeyRingResolution : public ::testing::Test {
  protected:
    void SetUp() override {
        for (auto& top : tops) top = GenerateSecretBytes(32);
        linkAll(2, kTopStep);
        linkAll(3, 7);
    }

    void linkAll(std::int64_t generation, int upToStep) {
        for (int step = 1; step <= upToStep; ++step) {
            // The newer generation's key seals the older key of the same step, so crossing a link
            // goes back one generation.
            auto link =
                SealLink(key(generation, step), key(generation - 1, step), generation, step);
            ASSERT_TRUE(link);
            links.push_back({generation, step, std::move(*link)});
        }
    }

    SecretBytes key(std::int64_t generation, int step) const {
        // Generations count from 1 and the array from 0.
        return LevelKeyBelow(tops[generation - 1], kTopStep, step);
    }

    KeyRing ringHolding(std::initializer_list<std::pair<std::int64_t, int>> held) const {
        KeyRing ring;
        for (const auto& [generation, step] : held)
            ring.hold(generation, step, key(generation, step));
        for (const auto& link : links) ring.addLink(link.generation, link.step, link.sealed);
        return ring;
    }

    struct Link {
        std::int64_t generation;
        int step;
        Bytes sealed;
    };
    std::array<SecretBytes, 3> tops;
    std::vector<Link> links;
};

struct Reach {
    std::int64_t generation;
    int step;
    bool opens;
};

TEST_F(KeyRingResolution, AMemberAtFiveReachesStepFiveAndBelowOfEveryOlderGeneration) {
    const KeyRing ring = ringHolding({{3, 5}});
    for (const Reach& reach : {Reach{3, 5, true}, Reach{3, 1, true}, Reach{2, 5, true},
                               Reach{1, 5, true}, Reach{1, 2, true}, Reach{3, 6, false},
                               Reach{2, 6, false}, Reach{1, 10, false}, Reach{4, 1, false}}) {
        auto found = ring.levelKey(reach.generation, reach.step);
        ASSERT_EQ(found.has_value(), reach.opens) << reach.generation << "/" << reach.step;
        if (found) {
            EXPECT_EQ(*found, key(reach.generation, reach.step));
        }
    }
}

TEST_F(KeyRingResolution, OwedLinksLeaveTheHigherStepsOfOlderGenerationsShut) {
    const KeyRing ring = ringHolding({{3, 10}});
    EXPECT_TRUE(ring.levelKey(3, 10));
    // Step 8 of generation 2 needs a link of generation 3 at 8 or above, and those stop at 7. Step
    // 7 can cross twice and reach generation 1.
    auto owed = ring.levelKey(2, 8);
    ASSERT_FALSE(owed);
    EXPECT_EQ(owed.error().message, "no key for this level");
    auto below = ring.levelKey(1, 7);
    ASSERT_TRUE(below);
    EXPECT_EQ(*below, key(1, 7));
}

TEST_F(KeyRingResolution, AnOlderGrantReachesWhatTheOwedLinksDoNot) {
    const KeyRing ring = ringHolding({{3, 10}, {2, 10}});
    // Generation 2 is held at 10, so its own link for step 9 opens generation 1 without passing
    // the owed ones.
    auto found = ring.levelKey(1, 9);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, key(1, 9));
}

TEST_F(KeyRingResolution, ADamagedLinkFails) {
    KeyRing ring = ringHolding({{3, 5}});
    Bytes damaged = links[10 + 4].sealed;  // generation 3, step 5
    damaged.back() ^= 1;
    // Adding a second link for the same generation and step puts the damaged one in place of the
    // good one.
    ring.addLink(3, 5, damaged);
    EXPECT_FALSE(ring.levelKey(2, 5));
    EXPECT_FALSE(ring.levelKey(2, 4)) << "no lower link is tried past a damaged one";
    EXPECT_TRUE(ring.levelKey(3, 4)) << "its own generation needs no link";
}

TEST_F(KeyRingResolution, AnEmptyRingOpensNothing) {
    const KeyRing ring;
    EXPECT_FALSE(ring.levelKey(1, 1));
}

}  // namespace
}  // namespace ark
