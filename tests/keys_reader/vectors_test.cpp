// The test vectors of docs/key-hierarchy.md, recomputed with the reader's own primitives.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "box.h"
#include "byte_strings.h"
#include "container.h"
#include "document_vectors.h"
#include "levels.h"
#include "primitives.h"
#include "vault_fixture.h"

namespace level_reader {
namespace {

using test_bytes::Ascending;
using namespace document_vectors;
using test_bytes::Hex;

// One link of the level key chain: the step asked for and the key expected there, in the
// lower-case hex that ToHex gives.
struct ChainCase {
    int step;
    const char* key;
};

class LevelChainTest : public ::testing::TestWithParam<ChainCase> {};

// Each case walks down from the top key by itself, so a wrong derivation at one step shows in that
// case and in those of the lower steps. The case for step 10 expects the starting key back
// unchanged.
TEST_P(LevelChainTest, DerivesEachStepFromTheTopKey) {
    EXPECT_EQ(ToHex(LevelKeyBelow(kTopKey, kTopStep, GetParam().step)), GetParam().key);
}

// The lambda names each case after its step, such as Step7, so a failure tells where the chain
// first goes wrong.
INSTANTIATE_TEST_SUITE_P(
    V1, LevelChainTest,
    ::testing::Values(
        ChainCase{10, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"},
        ChainCase{9, "d4bda000f0330a0f20f3bdb41b780ee174bad13a5c8bfb17415a41a56a910fac"},
        ChainCase{8, "5cd7d06e842c1caaadb2a018b0ffe2a6c478b115598aa6c41f2b28fb2359f33a"},
        ChainCase{7, "9e10f592e003a1ca5de5eaa0323278a40574bdbfa7148de96531434df247de7d"},
        ChainCase{6, "d09290af102d3975ce3848be3cd56f5769e970a7db03c0541139f697e4f0bf2b"},
        ChainCase{5, "18a4e39b97e70ea8648cc0888bd02f52f59fe9b9237b4cce6e8016f282312805"},
        ChainCase{4, "944b2df98fe717e4884b663fc5752862dd19b23b6ad97e0e62b3c75d7fc21804"},
        ChainCase{3, "5d9e2de407eaae690b5db2663e2287434a6588dd51eb3277eb1cdc8d0055aa51"},
        ChainCase{2, "36def30336688d62bed0112543a257e41d7d3f85aa36159aac0b43717b1ae8a9"},
        ChainCase{1, "fb3607e1bfe38f5f17de786f3dfea9e523cd137a7a8d894f4720db59cf28b38c"}),
    [](const auto& info) { return "Step" + std::to_string(info.param.step); });

// The chain must compose: going from 10 to 7 and then from 7 to 2 has to give the key that going
// from 10 to 2 gives. Otherwise a holder of the step 7 key would reach other lower keys than a
// holder of the top key.
TEST(LevelChain, AStepBelowIsTheSameWhicheverStepItStartsFrom) {
    const Bytes seven = LevelKeyBelow(kTopKey, 10, 7);
    EXPECT_EQ(LevelKeyBelow(seven, 7, 2), LevelKeyBelow(kTopKey, 10, 2));
    // Asking for the step one already holds derives nothing and returns the same key.
    EXPECT_EQ(LevelKeyBelow(seven, 7, 7), seven);
}

// The X25519 pair expected for a step, both halves in hex.
struct KeyPairCase {
    int step;
    const char* privateKey;
    const char* publicKey;
};

class LevelKeyPairTest : public ::testing::TestWithParam<KeyPairCase> {};

// Runs the whole path from top key to step key to private key to public key. If only the public
// half differs, the fault is in X25519Public; if both differ, it lies in the private key's
// derivation or in the chain before it.
TEST_P(LevelKeyPairTest, ComesFromTheStepsKey) {
    const Bytes x = LevelPrivateKey(LevelKeyBelow(kTopKey, kTopStep, GetParam().step));
    EXPECT_EQ(ToHex(x), GetParam().privateKey);
    EXPECT_EQ(ToHex(X25519Public(x)), GetParam().publicKey);
}

INSTANTIATE_TEST_SUITE_P(
    V2, LevelKeyPairTest,
    ::testing::Values(
        KeyPairCase{10, "92e4c84dea031511bc3cb62a7f201321354a2f9517b969e0c0a2cefb48a50990",
                    "1876ff1dbcee17f25dcb610e55d7070017ce2e99c4af8b623939fb24a1deac4b"},
        KeyPairCase{7, "4fdae624e6825e9ebf66d96c1535764545f2995e5f11acbbdf8f13da3c0bac00",
                    "472e9ac0fb7468a89ee98504013376eb2b82eb0a6cc71f5c661798871a8d7d27"},
        KeyPairCase{5, "743e70e71ad0d91f14c9d94decb4ddea50c3231d4840c520c71e0a24cd850031",
                    "fe7a12e23ad1067f01e4417b1238361d11c4e58e5be904e9e8dd470786cab573"},
        KeyPairCase{1, "b4f298c79a06df22a2eae1d4d03ff408135836e5d065d709c9946d6dcff89a47",
                    "9509c40e28ddb1d497b8d9a39b937c0aa5516ab9810522b364b7c78852923719"}),
    [](const auto& info) { return "Step" + std::to_string(info.param.step); });

TEST(Vectors, V3MegakeyDigestAndKeyPair) {
    Bytes megakey(1048576);
    // Fills 1 MiB with a pattern that can be rebuilt from its formula: 3, 10, 17 and so on, with
    // byte 36 at 255 and byte 37 wrapping to 6.
    for (std::size_t i = 0; i < megakey.size(); ++i) {
        megakey[i] = static_cast<std::uint8_t>((7 * i + 3) % 256);
    }
    const Bytes digest = Sha256(megakey);
    EXPECT_EQ(ToHex(digest), "172c15dc2e12b50e523d8e657cbe7fbb11c1053252bbf1e1431077d57d8128fd");
    // The private key is derived from the digest, not from the megakey's own bytes, so the digest
    // is checked first.
    const Bytes m = MegakeyPrivateKey(digest);
    EXPECT_EQ(ToHex(m), "a7c4d1e460407c98b667812917fa8bc90b3fb06b18b349ff9d11c41f584b3510");
    EXPECT_EQ(ToHex(X25519Public(m)),
              "825acad69a01d00af24ca04e41ffa5404aec4c26e0c0bf3a2b369042f7cc7f0c");
}

// The whole box in hex: 64 digits of ephemeral public key, 24 of nonce (a0 to ab), then 96 for the
// sealed data key and its tag.
const char* const kFileKeyBox =
    "79a631eede1bf9c98f12032cdeadd0e7a079398fc786b88cc846ec89af85a51aa0a1a2a3a4a5a6a7a8a9aaab48c191"
    "0b46651721da0ed91b988e70f34fc9116f6f52357cdb795ae9731adf6a303269aceb9440aec25cd114ee42ea5d";

// Checks each intermediate value before the finished box, so that a mismatch points to the step
// that caused it. The ephemeral key and the nonce are fixed here because the box can only be
// compared byte for byte when both are known.
TEST(Vectors, V4FileKeyBoxIntermediatesAndBytes) {
    const Bytes ephemeral = Ascending(0x40, 32);
    const Bytes ephemeralPublic = X25519Public(ephemeral);
    EXPECT_EQ(ToHex(ephemeralPublic),
              "79a631eede1bf9c98f12032cdeadd0e7a079398fc786b88cc846ec89af85a51a");
    auto shared = X25519Shared(ephemeral, kStep7Public);
    ASSERT_TRUE(shared) << shared.error();
    EXPECT_EQ(ToHex(*shared), "389bda022a4b7a2312ee8fd123deb31b1583188375299e96f0bffc8ca74ae404");
    // Both ends meet on the same secret.
    EXPECT_EQ(X25519Shared(kStep7Private, ephemeralPublic), shared);
    // The box key depends on both public keys as well as on the shared secret, so whoever opens
    // the box needs the recipient's public key too.
    EXPECT_EQ(ToHex(BoxKey(*shared, ephemeralPublic, kStep7Public)),
              "9c0c80d69c199fbdf8ae2343595c1c56c97d6d6576b8f75338ba8a356d2e2369");
    // After its label the associated data holds the 1 in eight bytes, high byte first, and the 7
    // in a single byte. The box opens only when the same two numbers are given again.
    const Bytes aad = FileKeyAad(1, 7);
    EXPECT_EQ(ToHex(aad), "61726b77656c6c2066696c65206b6579207631000000000000000107");
    auto box = BoxWith(ephemeral, Ascending(0xa0, 12), kStep7Public, kDataKey, aad);
    ASSERT_TRUE(box) << box.error();
    EXPECT_EQ(ToHex(*box), kFileKeyBox);
}

// Opens the documented bytes rather than a box made in the test, so that a mistake shared by
// sealing and opening cannot hide.
TEST(Vectors, V4FileKeyBoxOpensWithTheLevelPrivateKey) {
    auto dataKey = OpenBox(kStep7Private, kStep7Public, Hex(kFileKeyBox), FileKeyAad(1, 7));
    ASSERT_TRUE(dataKey) << dataKey.error();
    EXPECT_EQ(*dataKey, kDataKey);
}

// A file's name is sealed under a key derived from its data key, not under the data key itself.
// The sealed form is 38 bytes: 12 of nonce, 10 for the name and 16 of tag.
TEST(Vectors, V5NameKeyAndSealedName) {
    const Bytes nameKey = NameKey(kDataKey);
    EXPECT_EQ(ToHex(nameKey), "b53483f4929a2ddd3b63d25e4ad75b1bae7a6c6db3403e5afb671637918f4ced");
    const char* const sealed =
        "b0b1b2b3b4b5b6b7b8b9babb74aae7f7c2f29cf7314b01b896c31536236261f13bdc8217dd99";
    EXPECT_EQ(ToHex(SealWithNonce(nameKey, Ascending(0xb0, 12), Ascii("report.pdf"), {})), sealed);
    EXPECT_EQ(Open(nameKey, Hex(sealed), {}), Ascii("report.pdf"));
}

TEST(Vectors, V5ContainerOpensChunkByChunk) {
    const char* const container =
        "c0c1c2c3c4c5c6c7c8c9cacb0000001502f6559decec2127f5085c748700d5ef86358ccce0";
    // Chunk 0 gets its nonce from the base nonce and its index. SealWithNonce puts that nonce in
    // front of its result, which is why the comparison below cuts off the first kNonceSize bytes.
    // The length 21 is the 5 bytes of text plus a 16-byte tag.
    const Bytes sealedChunk =
        SealWithNonce(kDataKey, ChunkNonce(Ascending(0xc0, 12), 0), Ascii("hello"), {});
    // The container is the base nonce, the length 21 and the chunk without its own nonce copy.
    EXPECT_EQ(ToHex(Concat({Ascending(0xc0, 12), Hex("00000015"),
                            ByteView(sealedChunk).subspan(kNonceSize)})),
              container);

    const ark::testing::TempDir folder;
    const auto path = test_bytes::WriteFile(folder.path(), "enc_1.dat", Hex(container));
    EXPECT_EQ(OpenContainer(kDataKey, path, 5), Ascii("hello"));
}

// The nonce d0 to db, followed by alice's sealed private key and its tag.
const char* const kAliceWrapping =
    "d0d1d2d3d4d5d6d7d8d9dadbe8f9a5b8bd529bf3b013c1525c48f330619200a9b70de1281c4c69e39b0691cc311252"
    "e79edef77135f543a4f1f43794";

// Follows the wrapping from password and salt to the password key, and from there to the sealed
// private key.
TEST(Vectors, V6AccountWrapping) {
    const Bytes passwordKey = PasswordKey("correct horse", Ascending(0x10, 16));
    EXPECT_EQ(ToHex(passwordKey),
              "8c5a4f95c5e2f4848ce4844a72e2b4642bb4f3c788f6a633b409e5f48622fcea");
    EXPECT_EQ(X25519Public(kAlicePrivate), kAlicePublic);
    // The name goes in with its length before it: a 5 in eight bytes, then the five letters.
    const Bytes aad = AccountKeyAad("alice");
    EXPECT_EQ(ToHex(aad), "61726b77656c6c206163636f756e74206b65792076310000000000000005616c696365");
    EXPECT_EQ(ToHex(SealWithNonce(passwordKey, Ascending(0xd0, 12), kAlicePrivate, aad)),
              kAliceWrapping);
    EXPECT_EQ(Open(passwordKey, Hex(kAliceWrapping), aad), kAlicePrivate);
    // A program of format 1 reads it as a wrong password.
    EXPECT_FALSE(Open(passwordKey, Hex(kAliceWrapping), {}));
}

// A fixed input key of 32 bytes, shared by the audit key of V7 and the pending key of V9.
const Bytes kAllFf = Bytes(32, 0xff);
const char* const kAliceGrant =
    "493e82fc74464a59268817623d2053c5eb8e2cc4a988b4fee179ec6b010d531de0e1e2e3e4e5e6e7e8e9eaebb1f7b5"
    "7242db2b085a54963d0b51f9ce49b67667f69e0c3ed8c1e91d0aa56059c7809f7bb46004548d8aa50ed6f7bd93af8f"
    "22a5858d0cf3d77c25b2757c9686fbdf2ed50c7e065ad02737b4f92ac446";

// A grant is a box for the account's public key that carries two keys at once, the level key and
// the audit key.
TEST(Vectors, V7AuditKeyAndGrant) {
    const Bytes audit = AuditChainKey(kAllFf);
    EXPECT_EQ(ToHex(audit), "02b1b01e8cbd070fa03bfb5508460853ade0ffc25c706396e960e95125120190");
    const Bytes aad = GrantAad(3, 5);
    EXPECT_EQ(ToHex(aad), "61726b77656c6c206772616e74207631000000000000000305");
    // The two keys are joined with no length or mark between them, so their order is part of the
    // format.
    const Bytes payload = Concat({LevelKeyBelow(kTopKey, kTopStep, 5), audit});
    auto grant = BoxWith(Ascending(0x80, 32), Ascending(0xe0, 12), kAlicePublic, payload, aad);
    ASSERT_TRUE(grant) << grant.error();
    EXPECT_EQ(ToHex(*grant), kAliceGrant);
    EXPECT_EQ(OpenBox(kAlicePrivate, kAlicePublic, Hex(kAliceGrant), aad), payload);
}

// A link seals one key under another: whoever holds the newer key can open it and get the top key
// used here. Its associated data ends in 4 as eight bytes and 10 as the single byte 0a.
TEST(Vectors, V8Link) {
    const Bytes aad = LinkAad(4, 10);
    EXPECT_EQ(ToHex(aad), "61726b77656c6c206c696e6b20763100000000000000040a");
    const char* const link =
        "f0f1f2f3f4f5f6f7f8f9fafbb55aed13553429e57ccfe5033951b8cffc0b7d2e524e3352bab23d907b25e097cb"
        "40e74deff3176614cfbb40aee48cc2";
    const Bytes newer(32, 0x01);
    EXPECT_EQ(ToHex(SealWithNonce(newer, Ascending(0xf0, 12), kTopKey, aad)), link);
    EXPECT_EQ(Open(newer, Hex(link), aad), kTopKey);
}

TEST(Vectors, V9PendingKeyAndAad) {
    EXPECT_EQ(ToHex(PendingKey(kAllFf)),
              "fe0573a48626622ac3536a0705e52ff73a39063768fd6bd4c1a77cab7f915608");
    // The name's length comes before the name, so the bytes of bob cannot run into the number that
    // follows. The 1 then takes eight bytes and the 7 one.
    EXPECT_EQ(
        ToHex(PendingGrantAad("bob", 1, 7)),
        "61726b77656c6c2070656e64696e67206772616e742076310000000000000003626f620000000000000001"
        "07");
}

TEST(Hex, ReadsEitherCaseAndRefusesOddOrForeignDigits) {
    EXPECT_EQ(FromHex("00aBcDeF"), (Bytes{0x00, 0xab, 0xcd, 0xef}));
    EXPECT_EQ(ToHex(Bytes{0x00, 0xab, 0xcd, 0xef}), "00abcdef");
    // Three digits do not fill whole bytes and g is no hex digit; either way the result is empty,
    // not the part that could be read.
    EXPECT_FALSE(FromHex("abc"));
    EXPECT_FALSE(FromHex("0g"));
}

// A stored level with the step it means for a file and for an account; nullopt means that the
// account has no step at all.
struct StepCase {
    std::int64_t level;
    int fileStep;
    std::optional<int> accountStep;
};

class StepsTest : public ::testing::TestWithParam<StepCase> {};

// The two mappings differ only below 1: a file at level 0 or -5 counts as step 1, while an account
// there gets none. Above 10 both stop at 10, even for the largest 64-bit value.
TEST_P(StepsTest, MapsStoredLevelsToSteps) {
    EXPECT_EQ(FileStep(GetParam().level), GetParam().fileStep);
    EXPECT_EQ(AccountStep(GetParam().level), GetParam().accountStep);
}

INSTANTIATE_TEST_SUITE_P(
    V10, StepsTest,
    ::testing::Values(StepCase{-5, 1, std::nullopt}, StepCase{0, 1, std::nullopt},
                      StepCase{1, 1, 1}, StepCase{3, 3, 3}, StepCase{10, 10, 10},
                      StepCase{11, 10, 10}, StepCase{9223372036854775807, 10, 10}),
    [](const auto& info) {
        // Test names may not contain a minus sign, so -5 becomes LevelMinus5.
        const std::int64_t level = info.param.level;
        return "Level" + (level < 0 ? "Minus" + std::to_string(-level) : std::to_string(level));
    });

}  // namespace
}  // namespace level_reader
