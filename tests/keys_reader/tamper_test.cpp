// Boxes, grants, links and wrappings with a changed byte or the wrong associated data stay shut.

#include <gtest/gtest.h>

#include <string>

#include "box.h"
#include "byte_strings.h"
#include "document_vectors.h"
#include "levels.h"
#include "primitives.h"

namespace level_reader {
namespace {

using test_bytes::Ascending;
using namespace document_vectors;
using test_bytes::Hex;

// The data key of V4, boxed to step 7 of generation 1.
class BoxTamperTest : public ::testing::Test {
  protected:
    // The ephemeral key and the nonce are fixed, so each run tests the same box. Opening it once
    // unchanged is the control: a failure in the tests below then comes from what they altered.
    void SetUp() override {
        auto sealed =
            BoxWith(Ascending(0x40, 32), Ascending(0xa0, 12), kStep7Public, kDataKey, aad);
        ASSERT_TRUE(sealed) << sealed.error();
        box = *sealed;
        ASSERT_EQ(OpenBox(kStep7Private, kStep7Public, box, aad), kDataKey);
    }

    const Bytes aad = FileKeyAad(1, 7);
    Bytes box;
};

// XOR with a non-zero mask is sure to change the byte, and each round starts from a fresh copy, so
// exactly one bit differs from the good box.
TEST_F(BoxTamperTest, AnyChangedByteOfTheBoxFails) {
    for (std::size_t i = 0; i < box.size(); ++i) {
        Bytes changed = box;
        changed[i] ^= 0x01;
        EXPECT_FALSE(OpenBox(kStep7Private, kStep7Public, changed, aad)) << "byte " << i;
    }
    // Two short boxes follow: one byte less than the whole, and one byte less than kBoxOverhead,
    // which is refused although it cannot even hold the fixed part.
    EXPECT_FALSE(OpenBox(kStep7Private, kStep7Public, ByteView(box).first(box.size() - 1), aad));
    EXPECT_FALSE(OpenBox(kStep7Private, kStep7Public, ByteView(box).first(kBoxOverhead - 1), aad));
}

TEST_F(BoxTamperTest, AnyChangedByteOfTheAadOrOfThePublicKeyFails) {
    for (std::size_t i = 0; i < aad.size(); ++i) {
        Bytes changed = aad;
        changed[i] ^= 0x80;
        EXPECT_FALSE(OpenBox(kStep7Private, kStep7Public, box, changed)) << "aad byte " << i;
    }
    // An added zero byte must fail as well, so the length of the associated data counts and not
    // just its leading bytes.
    EXPECT_FALSE(OpenBox(kStep7Private, kStep7Public, box, Concat({aad, U8(0)})));
    // The private key stays the right one here, so a failure shows that the public key handed in
    // takes part in opening the box.
    for (std::size_t i = 0; i < kStep7Public.size(); ++i) {
        Bytes changed = kStep7Public;
        changed[i] ^= 0x02;
        EXPECT_FALSE(OpenBox(kStep7Private, changed, box, aad)) << "public key byte " << i;
    }
}

// The step-5 key is derived downwards from the same top key, so it is a genuine key of this
// generation. The public key and the associated data stay those of step 7, which leaves the
// private key as the one thing wrong.
TEST_F(BoxTamperTest, AnotherStepsPrivateKeyFails) {
    const Bytes step5 = LevelPrivateKey(LevelKeyBelow(kTopKey, kTopStep, 5));
    EXPECT_FALSE(OpenBox(step5, kStep7Public, box, aad));
}

// Points of small order: the shared secret would be all zero.
const char* const kSmallOrderPoints[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
};

// The box begins with the ephemeral public key, so copying the 32 bytes to its start replaces just
// that. The error text is compared too, because a changed box would fail anyway: the refusal has
// to come from the check of the point.
TEST_F(BoxTamperTest, AnEphemeralKeyOfSmallOrderIsRefused) {
    for (const char* point : kSmallOrderPoints) {
        Bytes planted = box;
        const Bytes small = Hex(point);
        std::copy(small.begin(), small.end(), planted.begin());
        auto opened = OpenBox(kStep7Private, kStep7Public, planted, aad);
        ASSERT_FALSE(opened) << point;
        EXPECT_EQ(opened.error(), "x25519: public key of small order") << point;
    }
}

// The sealing side of the same rule, with the inputs of the fixture's box except for the
// recipient.
TEST(BoxSealing, ARecipientOfSmallOrderIsRefused) {
    for (const char* point : kSmallOrderPoints) {
        EXPECT_FALSE(BoxWith(Ascending(0x40, 32), Ascending(0xa0, 12), Hex(point), kDataKey,
                             FileKeyAad(1, 7)))
            << point;
    }
}

// The generation and step under which the grant is read, not those it was sealed with.
struct GrantAadCase {
    const char* name;
    std::uint64_t generation;
    int step;
};

// A grant like V7's: generation 3, step 5, to alice.
class GrantAadTest : public ::testing::TestWithParam<GrantAadCase> {};

// The grant is sealed for generation 3 and step 5 and opened once that way as a control. The right
// key is used again with the case's values, so the associated data alone decides.
TEST_P(GrantAadTest, AGrantReadAsAnotherGenerationOrStepFails) {
    const Bytes payload = Concat({Ascending(0x00, 32), Bytes(32, 0x02)});
    auto grant =
        BoxWith(Ascending(0x80, 32), Ascending(0xe0, 12), kAlicePublic, payload, GrantAad(3, 5));
    ASSERT_TRUE(grant) << grant.error();
    ASSERT_EQ(OpenBox(kAlicePrivate, kAlicePublic, *grant, GrantAad(3, 5)), payload);
    EXPECT_FALSE(OpenBox(kAlicePrivate, kAlicePublic, *grant,
                         GrantAad(GetParam().generation, GetParam().step)));
}

// Each case moves one of the two values and keeps the other, as in (2, 5) or (3, 6), so both are
// shown to be bound by themselves.
INSTANTIATE_TEST_SUITE_P(Grants, GrantAadTest,
                         ::testing::Values(GrantAadCase{"OlderGeneration", 2, 5},
                                           GrantAadCase{"NewerGeneration", 4, 5},
                                           GrantAadCase{"HigherStep", 3, 6},
                                           GrantAadCase{"LowerStep", 3, 4},
                                           GrantAadCase{"NoLevelKey", 3, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The link is sealed with the key of step 10 for generation 4. Another generation, another step,
// or the key derived one step down to 9 must each fail alone, and then so must a flipped bit in
// any byte.
TEST(SealedValues, ALinkOpensOnlyAsItsOwnGenerationAndStepAndUnchanged) {
    const Bytes newer(32, 0x01);
    const Bytes link =
        SealWithNonce(newer, Ascending(0xf0, 12), Ascending(0x00, 32), LinkAad(4, 10));
    ASSERT_TRUE(Open(newer, link, LinkAad(4, 10)));
    EXPECT_FALSE(Open(newer, link, LinkAad(3, 10)));
    EXPECT_FALSE(Open(newer, link, LinkAad(4, 9)));
    EXPECT_FALSE(Open(LevelKeyBelow(newer, 10, 9), link, LinkAad(4, 10)));
    for (std::size_t i = 0; i < link.size(); ++i) {
        Bytes changed = link;
        changed[i] ^= 0x10;
        EXPECT_FALSE(Open(newer, changed, LinkAad(4, 10))) << "byte " << i;
    }
}

// The wrong names are close ones: "alicf" has the same length and differs in its last letter,
// "alice " only adds a space. Passing no associated data at all must fail too.
TEST(SealedValues, AnAccountWrappingOpensOnlyForItsOwnName) {
    const Bytes passwordKey(32, 0x33);
    const Bytes wrapping =
        SealWithNonce(passwordKey, Ascending(0xd0, 12), kAlicePrivate, AccountKeyAad("alice"));
    EXPECT_EQ(Open(passwordKey, wrapping, AccountKeyAad("alice")), kAlicePrivate);
    EXPECT_FALSE(Open(passwordKey, wrapping, AccountKeyAad("alicf")));
    EXPECT_FALSE(Open(passwordKey, wrapping, AccountKeyAad("alice ")));
    EXPECT_FALSE(Open(passwordKey, wrapping, {}));
}

// Each wrong reading alters one thing: "bo" is a mere prefix of the name, then come the
// generation, the step and, last, a pending key made from other bytes.
TEST(SealedValues, APendingGrantOpensOnlyForItsNameGenerationAndStep) {
    const Bytes pendingKey = PendingKey(Bytes(32, 0xff));
    const Bytes grant = SealWithNonce(pendingKey, Ascending(0x01, 12), Ascending(0x00, 32),
                                      PendingGrantAad("bob", 1, 7));
    EXPECT_TRUE(Open(pendingKey, grant, PendingGrantAad("bob", 1, 7)));
    EXPECT_FALSE(Open(pendingKey, grant, PendingGrantAad("bo", 1, 7)));
    EXPECT_FALSE(Open(pendingKey, grant, PendingGrantAad("bob", 2, 7)));
    EXPECT_FALSE(Open(pendingKey, grant, PendingGrantAad("bob", 1, 8)));
    EXPECT_FALSE(Open(PendingKey(Bytes(32, 0xfe)), grant, PendingGrantAad("bob", 1, 7)));
}

}  // namespace
}  // namespace level_reader
