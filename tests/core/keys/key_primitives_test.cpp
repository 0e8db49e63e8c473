/*
 * Checks the key functions against fixed hex vectors, then checks that sealed values refuse a
 * wrong key, name, generation, step or byte. The inputs form a chain: a top key gives level keys,
 * a level key gives an X25519 pair, data keys are boxed to that pair, and a grant boxes a level
 * key and an audit key to an account's public key. Vector tests fix the ephemeral key and nonce to
 * get repeatable bytes; functions that draw random values are checked by size and round trip.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/audit/audit_chain.h"
#include "core/container/container.h"
#include "core/crypto/crypto.h"
#include "core/keys/account_wrapping.h"
#include "core/keys/hkdf.h"
#include "core/keys/key_aad.h"
#include "core/keys/level_keys.h"
#include "core/keys/sealed_keys.h"
#include "core/keys/sealing.h"
#include "core/keys/x25519.h"
#include "key_vectors.h"
#include "vault_fixture.h"

namespace ark {
namespace {

using testing::Counting;
using testing::Hex;
using testing::Repeated;
using testing::Text;

// The span points into the caller's bytes, of which there must be at least kNonceSize. A temporary
// argument works because it lives until the end of the full expression; a stored result would
// dangle.
std::span<const std::uint8_t, kNonceSize> NonceOf(const SecretBytes& bytes) {
    return std::span<const std::uint8_t, kNonceSize>(bytes.data(), kNonceSize);
}

SecretBytes TopKey() {
    return Counting(0x00, 32);
}

struct ChainCase {
    int step;
    std::string_view key;
};

class LevelChainVector : public ::testing::TestWithParam<ChainCase> {};

// LevelKeyBelow must give the same key in one call from the top as from the key one step up. For
// step 7 the first check goes from 10 to 7, the second from 10 to 8 and then from 8 to 7.
TEST_P(LevelChainVector, DerivesEachStepFromTheTopKeyAndFromTheStepAbove) {
    const auto [step, key] = GetParam();
    EXPECT_EQ(toHex(LevelKeyBelow(TopKey(), kTopStep, step)), key);
    if (step < kTopStep) {
        const SecretBytes above = LevelKeyBelow(TopKey(), kTopStep, step + 1);
        EXPECT_EQ(toHex(LevelKeyBelow(above, step + 1, step)), key);
    }
}

// The row for step 10 goes zero steps down and expects the top key back unchanged.
INSTANTIATE_TEST_SUITE_P(
    V1, LevelChainVector,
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
    [](const auto& info) { return "step" + std::to_string(info.param.step); });

struct KeyPairCase {
    int step;
    std::string_view privateKey;
    std::string_view publicKey;
};

class LevelKeyPairVector : public ::testing::TestWithParam<KeyPairCase> {};

// The pair depends on the level key alone, so whoever holds that key can rebuild the private half.
TEST_P(LevelKeyPairVector, ComesFromTheLevelKey) {
    const auto [step, privateKey, publicKey] = GetParam();
    auto pair = LevelKeyPairOf(LevelKeyBelow(TopKey(), kTopStep, step));
    ASSERT_TRUE(pair) << pair.error().message;
    EXPECT_EQ(toHex(pair->privateKey), privateKey);
    EXPECT_EQ(toHex(pair->publicKey), publicKey);
}

INSTANTIATE_TEST_SUITE_P(
    V2, LevelKeyPairVector,
    ::testing::Values(
        KeyPairCase{10, "92e4c84dea031511bc3cb62a7f201321354a2f9517b969e0c0a2cefb48a50990",
                    "1876ff1dbcee17f25dcb610e55d7070017ce2e99c4af8b623939fb24a1deac4b"},
        KeyPairCase{7, "4fdae624e6825e9ebf66d96c1535764545f2995e5f11acbbdf8f13da3c0bac00",
                    "472e9ac0fb7468a89ee98504013376eb2b82eb0a6cc71f5c661798871a8d7d27"},
        KeyPairCase{5, "743e70e71ad0d91f14c9d94decb4ddea50c3231d4840c520c71e0a24cd850031",
                    "fe7a12e23ad1067f01e4417b1238361d11c4e58e5be904e9e8dd470786cab573"},
        KeyPairCase{1, "b4f298c79a06df22a2eae1d4d03ff408135836e5d065d709c9946d6dcff89a47",
                    "9509c40e28ddb1d497b8d9a39b937c0aa5516ab9810522b364b7c78852923719"}),
    [](const auto& info) { return "step" + std::to_string(info.param.step); });

TEST(MegakeyKeyPairVector, ComesFromTheMegakeyDigest) {
    Bytes megakey(kMegakeySize);
    // Gives 3, 10, 17 and so on, wrapping at 256: index 37 is 262 and becomes 6. As 7 is odd, 256
    // bytes in a row hold each value once.
    for (std::size_t i = 0; i < megakey.size(); ++i) {
        megakey[i] = static_cast<std::uint8_t>((7 * i + 3) % 256);
    }
    const SecretBytes digest = HashMegakey(megakey);
    EXPECT_EQ(toHex(digest), "172c15dc2e12b50e523d8e657cbe7fbb11c1053252bbf1e1431077d57d8128fd");
    auto pair = MegakeyKeyPair(digest);
    ASSERT_TRUE(pair) << pair.error().message;
    EXPECT_EQ(toHex(pair->privateKey),
              "a7c4d1e460407c98b667812917fa8bc90b3fb06b18b349ff9d11c41f584b3510");
    EXPECT_EQ(toHex(pair->publicKey),
              "825acad69a01d00af24ca04e41ffa5404aec4c26e0c0bf3a2b369042f7cc7f0c");
}

// V4: the data key 20..3f boxed to step 7 of V1 as generation 1.
class FileKeyBox : public ::testing::Test {
  protected:
    void SetUp() override {
        auto pair = LevelKeyPairOf(stepKey);
        ASSERT_TRUE(pair) << pair.error().message;
        levelPair = std::move(*pair);
        const SecretBytes nonce = Counting(0xa0, 12);
        // BoxWith takes the ephemeral private key and the nonce from the caller, so the box is the
        // same on each run, unlike one from BoxFileKey.
        auto boxed = BoxWith({Counting(0x40, 32), Bytes(nonce.begin(), nonce.end())},
                             levelPair.publicKey, dataKey, FileKeyAad(1, 7));
        ASSERT_TRUE(boxed) << boxed.error().message;
        box = std::move(*boxed);
    }

    const SecretBytes stepKey = LevelKeyBelow(TopKey(), kTopStep, 7);
    const SecretBytes dataKey = Counting(0x20, 32);
    LevelKeyPair levelPair;
    Bytes box;
};

// The 92 bytes are the 32-byte ephemeral public key, the 12-byte nonce a0 to ab, the 32 encrypted
// bytes of the data key and a 16-byte tag.
constexpr std::string_view kV4Box =
    "79a631eede1bf9c98f12032cdeadd0e7a079398fc786b88cc846ec89af85a51aa0a1a2a3a4a5a6a7a8a9aaab48c19"
    "10b46651721da0ed91b988e70f34fc9116f6f52357cdb795ae9731adf6a303269aceb9440aec25cd114ee42ea5d";

TEST_F(FileKeyBox, MatchesTheVectorStepByStep) {
    auto ephemeralPublic = X25519PublicKey(Counting(0x40, 32));
    ASSERT_TRUE(ephemeralPublic);
    EXPECT_EQ(toHex(*ephemeralPublic),
              "79a631eede1bf9c98f12032cdeadd0e7a079398fc786b88cc846ec89af85a51a");
    auto shared = X25519SharedSecret(Counting(0x40, 32), levelPair.publicKey);
    ASSERT_TRUE(shared);
    EXPECT_EQ(toHex(*shared), "389bda022a4b7a2312ee8fd123deb31b1583188375299e96f0bffc8ca74ae404");
    // The shared secret is not the sealing key. BoxKey takes it together with both public keys,
    // which ties the box to this ephemeral key and this recipient.
    EXPECT_EQ(toHex(BoxKey(*shared, *ephemeralPublic, levelPair.publicKey)),
              "9c0c80d69c199fbdf8ae2343595c1c56c97d6d6576b8f75338ba8a356d2e2369");
    EXPECT_EQ(toHex(FileKeyAad(1, 7)), "61726b77656c6c2066696c65206b6579207631000000000000000107");
    EXPECT_EQ(box.size(), 92u);
    EXPECT_EQ(toHex(box), kV4Box);
}

// Opens the literal vector, not the box from SetUp. OpenFileKey is given no private key, so it has
// to derive that half from the level key.
TEST_F(FileKeyBox, OpensWithTheLevelKeyAlone) {
    auto opened = OpenFileKey(stepKey, levelPair.publicKey, Hex(kV4Box), 1, 7);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(*opened, dataKey);
}

// Flips one bit in each of the 92 bytes in turn: ephemeral key, nonce, ciphertext and tag. The
// message must be the same for all, so the error does not tell which part was wrong.
TEST_F(FileKeyBox, AnyChangedByteOfTheBoxFails) {
    for (std::size_t i = 0; i < box.size(); ++i) {
        Bytes changed = box;
        changed[i] ^= 0x01;
        auto opened = OpenBox(levelPair.privateKey, levelPair.publicKey, changed, FileKeyAad(1, 7));
        ASSERT_FALSE(opened) << "byte " << i;
        EXPECT_EQ(opened.error().message, kAuthFailed);
    }
}

// Neither value is stored in the box. The recipient's public key goes into BoxKey, so a changed
// one gives another sealing key although the private key is right.
TEST_F(FileKeyBox, AnyChangedByteOfTheAadOrThePublicKeyFails) {
    const Bytes aad = FileKeyAad(1, 7);
    for (std::size_t i = 0; i < aad.size(); ++i) {
        Bytes changed = aad;
        changed[i] ^= 0x01;
        EXPECT_FALSE(OpenBox(levelPair.privateKey, levelPair.publicKey, box, changed))
            << "aad byte " << i;
    }
    for (std::size_t i = 0; i < levelPair.publicKey.size(); ++i) {
        Bytes changed = levelPair.publicKey;
        changed[i] ^= 0x01;
        EXPECT_FALSE(OpenBox(levelPair.privateKey, changed, box, aad)) << "public key byte " << i;
    }
}

TEST_F(FileKeyBox, AnotherGenerationOrStepOrLevelKeyFails) {
    EXPECT_FALSE(OpenFileKey(stepKey, levelPair.publicKey, box, 2, 7));
    EXPECT_FALSE(OpenFileKey(stepKey, levelPair.publicKey, box, 1, 6));
    // A key one step lower, derived from the right one, must not open the box: keys reach
    // downwards only.
    EXPECT_FALSE(OpenFileKey(LevelKeyBelow(stepKey, 7, 6), levelPair.publicKey, box, 1, 7));
}

TEST_F(FileKeyBox, ShortBoxesFailAsOneError) {
    // A box needs at least 32 + 12 + 16 = 60 bytes, so 59 is the longest length that cannot hold
    // one. 31 cuts into the ephemeral key, 32 ends just after it, and 0 is the empty box.
    for (std::size_t size : {0u, 31u, 32u, 59u}) {
        auto opened = OpenBox(levelPair.privateKey, levelPair.publicKey, std::span(box).first(size),
                              FileKeyAad(1, 7));
        ASSERT_FALSE(opened) << size << " bytes";
        EXPECT_EQ(opened.error().message, kAuthFailed);
    }
}

// X25519 private keys are clamped to multiples of 8, so a point whose order divides 8 gives an
// all-zero shared secret whatever the private key is. Only the ephemeral key is replaced here.
TEST_F(FileKeyBox, AnEphemeralKeyOfSmallOrderIsRefused) {
    Bytes zeroEphemeral = box;
    std::fill_n(zeroEphemeral.begin(), 32, 0);
    EXPECT_FALSE(
        OpenBox(levelPair.privateKey, levelPair.publicKey, zeroEphemeral, FileKeyAad(1, 7)));
    // 1 is a point of order 4 on the curve.
    Bytes orderFour = box;
    std::fill_n(orderFour.begin(), 32, 0);
    orderFour[0] = 1;
    EXPECT_FALSE(OpenBox(levelPair.privateKey, levelPair.publicKey, orderFour, FileKeyAad(1, 7)));
}

TEST_F(FileKeyBox, SealingToAPublicKeyOfSmallOrderIsRefused) {
    EXPECT_FALSE(Box(Bytes(32, 0), dataKey, FileKeyAad(1, 7)));
    EXPECT_FALSE(X25519SharedSecret(Counting(0x40, 32), Bytes(32, 0)));
}

TEST_F(FileKeyBox, RandomBoxesDifferAndOpen) {
    auto first = BoxFileKey(levelPair.publicKey, dataKey, 1, 7);
    auto second = BoxFileKey(levelPair.publicKey, dataKey, 1, 7);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->size(), 92u);
    auto opened = OpenFileKey(stepKey, levelPair.publicKey, *second, 1, 7);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(*opened, dataKey);
}

// The data key serves a file in two ways: the contents are sealed under it directly, the name
// under a NameKey derived from it.
TEST(FileNameAndContainerVector, OpenUnderTheDataKey) {
    const SecretBytes dataKey = Counting(0x20, 32);
    const SecretBytes nameKey = NameKey(dataKey);
    EXPECT_EQ(toHex(nameKey), "b53483f4929a2ddd3b63d25e4ad75b1bae7a6c6db3403e5afb671637918f4ced");
    auto sealedName =
        aesGcmEncryptWithNonce(nameKey, NonceOf(Counting(0xb0, 12)), Text("report.pdf"));
    ASSERT_TRUE(sealedName);
    EXPECT_EQ(toHex(*sealedName),
              "b0b1b2b3b4b5b6b7b8b9babb74aae7f7c2f29cf7314b01b896c31536236261f13bdc8217dd99");
    auto name = Open(nameKey, *sealedName, {});
    ASSERT_TRUE(name);
    EXPECT_EQ(std::string(name->begin(), name->end()), "report.pdf");

    // A container of one chunk: the nonce c0 to cb, then 00000015, a length of 21, then 5
    // encrypted bytes and a 16-byte tag. 12 + 4 + 21 gives the 37 checked below.
    const Bytes container =
        Hex("c0c1c2c3c4c5c6c7c8c9cacb0000001502f6559decec2127f5085c748700d5ef86358ccce0");
    ASSERT_EQ(container.size(), 37u);
    testing::TempDir dir;
    const auto path = dir.path() / "enc_1.dat";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before DecryptFileStream reads it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(container.data()),
               static_cast<std::streamsize>(container.size()));
    std::string clear;
    auto opened = DecryptFileStream(dataKey, path, [&](std::span<const std::uint8_t> chunk) {
        clear.append(chunk.begin(), chunk.end());
        return Status{};
    });
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(clear, "hello");
}

// V6: the account "alice" with the password "correct horse".
class AccountWrappingVector : public ::testing::Test {
  protected:
    // Runs once for the whole suite, so the password is turned into a key a single time. The tests
    // share that key and only read it.
    static void SetUpTestSuite() {
        auto derived = DeriveKey("correct horse", Counting(0x10, 16));
        ASSERT_TRUE(derived) << derived.error().message;
        passwordKey = new SecretBytes(std::move(*derived));
    }
    // SetUpTestSuite assigns the pointer without freeing an old key, so the key has to be freed
    // here when the suite ends.
    static void TearDownTestSuite() {
        delete passwordKey;
        passwordKey = nullptr;
    }

    static inline SecretBytes* passwordKey = nullptr;
    const SecretBytes accountKey = Counting(0x60, 32);
};

constexpr std::string_view kV6Wrapping =
    "d0d1d2d3d4d5d6d7d8d9dadbe8f9a5b8bd529bf3b013c1525c48f330619200a9b70de1281c4c69e39b0691cc31125"
    "2e79edef77135f543a4f1f43794";

TEST_F(AccountWrappingVector, MatchesTheVector) {
    EXPECT_EQ(toHex(*passwordKey),
              "8c5a4f95c5e2f4848ce4844a72e2b4642bb4f3c788f6a633b409e5f48622fcea");
    auto publicKey = X25519PublicKey(accountKey);
    ASSERT_TRUE(publicKey);
    EXPECT_EQ(toHex(*publicKey),
              "675dd574ed7789310b3d2e7681f3790b466c773b1521fecf36577958371ea52f");
    EXPECT_EQ(toHex(AccountKeyAad("alice")),
              "61726b77656c6c206163636f756e74206b65792076310000000000000005616c696365");
    auto wrapped = aesGcmEncryptWithNonce(*passwordKey, NonceOf(Counting(0xd0, 12)), accountKey,
                                          AccountKeyAad("alice"));
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(toHex(*wrapped), kV6Wrapping);
}

// The name is covered by the tag byte for byte. The refused names have the same length and differ
// in the last letter or only in case.
TEST_F(AccountWrappingVector, OpensForItsNameOnly) {
    auto unwrapped = UnwrapAccountKey(*passwordKey, Hex(kV6Wrapping), "alice");
    ASSERT_TRUE(unwrapped) << unwrapped.error().message;
    EXPECT_EQ(*unwrapped, accountKey);
    EXPECT_FALSE(UnwrapAccountKey(*passwordKey, Hex(kV6Wrapping), "alicf"));
    EXPECT_FALSE(UnwrapAccountKey(*passwordKey, Hex(kV6Wrapping), "Alice"));
}

// Uses the right password key but no AAD, so a reader that passes no name cannot take this
// wrapping for its own.
TEST_F(AccountWrappingVector, DoesNotOpenAsAFormatOneWrapping) {
    auto opened = aesGcmDecrypt(*passwordKey, Hex(kV6Wrapping));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, kAuthFailed);
}

TEST_F(AccountWrappingVector, RandomWrappingsRoundTrip) {
    auto wrapped = WrapAccountKey(*passwordKey, accountKey, "alice");
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->size(), 60u);
    EXPECT_NE(toHex(*wrapped), kV6Wrapping);
    auto unwrapped = UnwrapAccountKey(*passwordKey, *wrapped, "alice");
    ASSERT_TRUE(unwrapped);
    EXPECT_EQ(*unwrapped, accountKey);
}

// V7: generation 3, step 5, to alice of V6.
class GrantVector : public ::testing::Test {
  protected:
    void SetUp() override {
        auto publicKey = X25519PublicKey(accountKey);
        ASSERT_TRUE(publicKey);
        accountPublic = std::move(*publicKey);
    }

    const SecretBytes accountKey = Counting(0x60, 32);
    Bytes accountPublic;
    const SecretBytes auditKey = AuditChainKey(Repeated(0xff, 32));
    const SecretBytes stepKey = LevelKeyBelow(TopKey(), kTopStep, 5);
};

// The 124 bytes are 32 for the ephemeral public key, 12 for the nonce, 64 for the two encrypted
// keys and 16 for the tag.
constexpr std::string_view kV7Grant =
    "493e82fc74464a59268817623d2053c5eb8e2cc4a988b4fee179ec6b010d531de0e1e2e3e4e5e6e7e8e9eaebb1f7b"
    "57242db2b085a54963d0b51f9ce49b67667f69e0c3ed8c1e91d0aa56059c7809f7bb46004548d8aa50ed6f7bd93af"
    "8f22a5858d0cf3d77c25b2757c9686fbdf2ed50c7e065ad02737b4f92ac446";

TEST_F(GrantVector, MatchesTheVector) {
    EXPECT_EQ(toHex(auditKey), "02b1b01e8cbd070fa03bfb5508460853ade0ffc25c706396e960e95125120190");
    EXPECT_EQ(toHex(GrantAad(3, 5)), "61726b77656c6c206772616e74207631000000000000000305");
    // The level key comes first and the audit key after it. OpenGrant splits the payload in that
    // order, so a swap would hand out each key as the other.
    SecretBytes payload = stepKey;
    payload.insert(payload.end(), auditKey.begin(), auditKey.end());
    const SecretBytes nonce = Counting(0xe0, 12);
    auto grant = BoxWith({Counting(0x80, 32), Bytes(nonce.begin(), nonce.end())}, accountPublic,
                         payload, GrantAad(3, 5));
    ASSERT_TRUE(grant) << grant.error().message;
    EXPECT_EQ(grant->size(), 124u);
    EXPECT_EQ(toHex(*grant), kV7Grant);
}

TEST_F(GrantVector, OpensToTheLevelKeyAndTheAuditKey) {
    auto keys = OpenGrant(accountKey, accountPublic, Hex(kV7Grant), 3, 5);
    ASSERT_TRUE(keys) << keys.error().message;
    EXPECT_EQ(keys->levelKey, stepKey);
    EXPECT_EQ(keys->auditKey, auditKey);
}

// The opener must already know the generation and step. The cases take the generation on either
// side, a lower step, the top step and no step at all.
TEST_F(GrantVector, AnotherGenerationOrStepInTheAadFails) {
    EXPECT_FALSE(OpenGrant(accountKey, accountPublic, Hex(kV7Grant), 2, 5));
    EXPECT_FALSE(OpenGrant(accountKey, accountPublic, Hex(kV7Grant), 4, 5));
    EXPECT_FALSE(OpenGrant(accountKey, accountPublic, Hex(kV7Grant), 3, 4));
    EXPECT_FALSE(OpenGrant(accountKey, accountPublic, Hex(kV7Grant), 3, 10));
    EXPECT_FALSE(OpenGrant(accountKey, accountPublic, Hex(kV7Grant), 3, std::nullopt));
}

// With no step the payload is the audit key alone: 32 + 12 + 32 + 16 = 92 bytes. The last check
// shows that such a grant cannot be opened as one for step 1.
TEST_F(GrantVector, AGrantWithoutAStepCarriesTheAuditKeyAlone) {
    auto grant = SealGrant(accountPublic, 3, std::nullopt, {}, auditKey);
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->size(), 92u);
    auto keys = OpenGrant(accountKey, accountPublic, *grant, 3, std::nullopt);
    ASSERT_TRUE(keys) << keys.error().message;
    EXPECT_TRUE(keys->levelKey.empty());
    EXPECT_EQ(keys->auditKey, auditKey);
    EXPECT_FALSE(OpenGrant(accountKey, accountPublic, *grant, 3, 1));
}

// A link lets the holder of a newer key open the older one. Its AAD names the newer generation, 4
// here, and the step, 10, which is the 0a at the end.
TEST(LinkVector, SealsTheOlderTopKeyUnderTheNewer) {
    const SecretBytes newer = Repeated(0x01, 32);
    EXPECT_EQ(toHex(LinkAad(4, 10)), "61726b77656c6c206c696e6b20763100000000000000040a");
    auto link =
        aesGcmEncryptWithNonce(newer, NonceOf(Counting(0xf0, 12)), TopKey(), LinkAad(4, 10));
    ASSERT_TRUE(link);
    EXPECT_EQ(
        toHex(*link),
        "f0f1f2f3f4f5f6f7f8f9fafbb55aed13553429e57ccfe5033951b8cffc0b7d2e524e3352bab23d907b25e"
        "097cb40e74deff3176614cfbb40aee48cc2");
    auto older = OpenLink(newer, *link, 4, 10);
    ASSERT_TRUE(older);
    EXPECT_EQ(*older, TopKey());
    EXPECT_FALSE(OpenLink(newer, *link, 3, 10));
    EXPECT_FALSE(OpenLink(newer, *link, 4, 9));
}

// A pending grant is sealed with a symmetric key made from the master key, so no public key of the
// account is needed.
TEST(PendingGrantVector, IsSealedUnderTheKeyFromTheMasterKey) {
    const SecretBytes pendingKey = PendingKey(Repeated(0xff, 32));
    EXPECT_EQ(toHex(pendingKey),
              "fe0573a48626622ac3536a0705e52ff73a39063768fd6bd4c1a77cab7f915608");
    // The length 3 stands before bob, so the end of the name and the start of the generation
    // cannot be confused. Then come generation 1 and step 7.
    EXPECT_EQ(toHex(PendingGrantAad("bob", 1, 7)),
              "61726b77656c6c2070656e64696e67206772616e742076310000000000000003626f6200000000000000"
              "0107");
    const SecretBytes stepKey = LevelKeyBelow(TopKey(), kTopStep, 7);
    auto sealed = SealPendingGrant(pendingKey, "bob", 1, 7, stepKey);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), 60u);
    auto opened = OpenPendingGrant(pendingKey, "bob", 1, 7, *sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, stepKey);
    EXPECT_FALSE(OpenPendingGrant(pendingKey, "bobby", 1, 7, *sealed));
    EXPECT_FALSE(OpenPendingGrant(pendingKey, "bob", 2, 7, *sealed));
    EXPECT_FALSE(OpenPendingGrant(pendingKey, "bob", 1, 6, *sealed));
}

struct StepCase {
    std::int64_t level;
    int fileStep;
    std::optional<int> accountStep;
    std::string_view name;
};

class StepsOfLevels : public ::testing::TestWithParam<StepCase> {};

// FileStep brings a level into the range 1 to 10. AccountStep has the same upper limit but no step
// below 1: at level 0 a file is at step 1, while an account has none.
TEST_P(StepsOfLevels, MapStoredLevelsToSteps) {
    const auto& [level, fileStep, accountStep, name] = GetParam();
    EXPECT_EQ(FileStep(level), fileStep);
    EXPECT_EQ(AccountStep(level), accountStep);
}

// The largest 64-bit level must still give 10. Narrowed to int before being limited, it would
// become -1 and land at the wrong end.
INSTANTIATE_TEST_SUITE_P(V10, StepsOfLevels,
                         ::testing::Values(StepCase{-5, 1, std::nullopt, "minus5"},
                                           StepCase{0, 1, std::nullopt, "zero"},
                                           StepCase{1, 1, 1, "one"}, StepCase{3, 3, 3, "three"},
                                           StepCase{10, 10, 10, "ten"},
                                           StepCase{11, 10, 10, "eleven"},
                                           StepCase{9223372036854775807, 10, 10, "largest"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SealWithAad, TheAadMustMatchAndEveryFailureIsOneError) {
    const SecretBytes key = Counting(0x00, 32);
    auto sealed = Seal(key, Text("secret"), Text("label"));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), 6u + 28u);
    auto opened = Open(key, *sealed, Text("label"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::string(opened->begin(), opened->end()), "secret");
    for (const Bytes& aad : {Bytes{}, Text("labe"), Text("label!")}) {
        auto wrong = Open(key, *sealed, aad);
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.error().message, kAuthFailed);
    }
    // 11 bytes do not even hold the 12-byte nonce, and the message is still the one for a failed
    // tag.
    auto tooShort = Open(key, std::span(*sealed).first(11), Text("label"));
    ASSERT_FALSE(tooShort);
    EXPECT_EQ(tooShort.error().message, kAuthFailed);
}

}  // namespace
}  // namespace ark
