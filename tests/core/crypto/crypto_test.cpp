/*
 * Checks the crypto helpers by round trips, by damaged input and against known results. Sealing is
 * tested at two levels: whole blobs that carry their own nonce, and an AesGcm context where the
 * caller supplies the nonce and the output buffers. Key derivation is compared with vectors read
 * from a data file and then run from eight threads, using a process-wide peak counter that has to
 * be reset first. Short checks of hashing, wiping, hex and random bytes follow.
 */
#include "core/crypto/crypto.h"

#include <gtest/gtest.h>

#include <fstream>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/derivation_peak.h"

namespace ark {
namespace {

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

const Bytes kAesKey = Bytes(32, 0x42);

TEST(Sealing, BlobIsNoncePlusCiphertextPlusTag) {
    for (const std::size_t n : {0u, 1u, 32u, 1000u}) {
        const Bytes clear(n, 0x5a);
        auto blob = aesGcmEncrypt(kAesKey, clear);
        ASSERT_TRUE(blob) << blob.error().message;
        // The 28 extra bytes are a 12-byte nonce and a 16-byte tag, so 32 clear bytes become 60
        // and an empty input still gives a blob of 28.
        EXPECT_EQ(blob->size(), n + 28);
        auto opened = aesGcmDecrypt(kAesKey, *blob);
        ASSERT_TRUE(opened) << opened.error().message;
        EXPECT_EQ(Bytes(opened->begin(), opened->end()), clear);
    }
}

TEST(Sealing, EachSealDrawsAFreshNonce) {
    auto first = aesGcmEncrypt(kAesKey, bytesOf("same"));
    auto second = aesGcmEncrypt(kAesKey, bytesOf("same"));
    ASSERT_TRUE(first && second);
    // The nonce is the first 12 bytes of the blob. Repeating one under the same key would break
    // GCM, so equal inputs must still get different nonces.
    EXPECT_NE(Bytes(first->begin(), first->begin() + 12),
              Bytes(second->begin(), second->begin() + 12));
    EXPECT_TRUE(aesGcmDecrypt(kAesKey, *first));
    EXPECT_TRUE(aesGcmDecrypt(kAesKey, *second));
}

TEST(Sealing, DamagedBlobsAndWrongKeysFailWithTheCipherText) {
    auto blob = aesGcmEncrypt(kAesKey, bytesOf("a catalogue name"));
    ASSERT_TRUE(blob);

    EXPECT_EQ(aesGcmDecrypt(kAesKey, Bytes(11, 0)).error().message, "ciphertext too short");
    // Once the 12 nonce bytes are there, a blob too short for a whole tag is reported as an
    // authentication failure, not as too short.
    for (const std::size_t size : {12u, 20u, 27u}) {
        EXPECT_EQ(aesGcmDecrypt(kAesKey, Bytes(size, 0)).error().message,
                  "cipher: message authentication failed")
            << size;
    }
    // A step of 7 bits touches every byte of the blob, and so the nonce, the ciphertext and the
    // tag, while moving through all eight bit positions. Bit 14, for example, is bit 6 of byte 1.
    // The 44-byte blob gets 51 separate flips.
    for (std::size_t bit = 0; bit < blob->size() * 8; bit += 7) {
        Bytes damaged = *blob;
        damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_EQ(aesGcmDecrypt(kAesKey, damaged).error().message,
                  "cipher: message authentication failed")
            << "bit " << bit;
    }
    EXPECT_EQ(aesGcmDecrypt(Bytes(32, 0x43), *blob).error().message,
              "cipher: message authentication failed");
}

TEST(Sealing, KeysOfAnInvalidLengthAreRefused) {
    for (const std::size_t size : {0u, 15u, 31u, 33u}) {
        EXPECT_FALSE(aesGcmEncrypt(Bytes(size, 1), bytesOf("x"))) << size;
        EXPECT_FALSE(aesGcmDecrypt(Bytes(size, 1), Bytes(40, 0))) << size;
    }
}

TEST(AesGcmContext, ChunkNoncesAreTheCallersAndTheContextIsReusable) {
    auto gcm = AesGcm::create(kAesKey);
    ASSERT_TRUE(gcm);
    std::array<std::uint8_t, 12> nonce{};
    // The output is sized by the caller as clear size plus 16 for the tag; the nonce is not part
    // of it, unlike in the blobs above.
    Bytes sealed(5 + 16);
    ASSERT_TRUE(gcm->seal(nonce, bytesOf("chunk"), sealed));
    Bytes clear(5);
    ASSERT_TRUE(gcm->open(nonce, sealed, clear));
    EXPECT_EQ(clear, bytesOf("chunk"));
    nonce[11] ^= 1;
    EXPECT_EQ(gcm->open(nonce, sealed, clear).error().message,
              "cipher: message authentication failed");
    // The buffer still held "chunk" from the successful open, so the zeros show that the failed
    // call overwrote it.
    EXPECT_EQ(clear, Bytes(5, 0)) << "a chunk that fails to open leaves nothing readable";
}

// Reads one vector per line, password and key in hex separated by white space. An empty password
// is written as "-", since stream extraction cannot read an empty field. Blank lines and lines
// starting with # are skipped.
std::vector<std::pair<std::string, std::string>> argonVectors() {
    std::ifstream file(std::string(ARK_TEST_DATA_DIR) + "/argon2id_vectors.txt");
    std::vector<std::pair<std::string, std::string>> vectors;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string passwordHex, keyHex;
        fields >> passwordHex >> keyHex;
        const Bytes password = passwordHex == "-" ? Bytes{} : fromHexPrefix(passwordHex);
        vectors.emplace_back(std::string(password.begin(), password.end()), keyHex);
    }
    return vectors;
}

TEST(DeriveKey, MatchesAnIndependentArgon2idImplementation) {
    const auto vectors = argonVectors();
    // An unreadable file yields no vectors, and the loop below would then pass without checking
    // anything.
    ASSERT_EQ(vectors.size(), 3u);
    const Bytes salt = bytesOf("arkwell-salt-16b");
    for (const auto& [password, keyHex] : vectors) {
        auto key = DeriveKey(password, salt);
        ASSERT_TRUE(key) << key.error().message;
        EXPECT_EQ(toHex(*key), keyHex) << "password \"" << password << "\"";
    }
}

TEST(DeriveKey, OneChangedSaltByteChangesTheKey) {
    Bytes salt = bytesOf("arkwell-salt-16b");
    auto first = DeriveKey("pw", salt);
    // Changes the last of the 16 salt bytes, so a derivation that ignored the end of the salt
    // would fail here.
    salt[15] ^= 1;
    auto second = DeriveKey("pw", salt);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
}

TEST(DeriveKey, EightCallersAtOnceRunFourAtATimeAndAllSucceed) {
    // More callers than derivation slots: the extra ones wait for a slot instead of failing, and
    // never more than four derive at the same time.
    ResetPeakConcurrentDerivations();
    // Sized before the threads start: each one writes its own element and the vector does not
    // reallocate, so no lock is needed.
    std::vector<std::string> keys(8);
    {
        // Holds the threads until all eight have arrived. Without it the first could finish before
        // the last begin, and the peak might stay below four. It is declared before the threads,
        // so it outlives their joins.
        std::latch start(static_cast<std::ptrdiff_t>(keys.size()));
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            threads.emplace_back([&keys, &start, i] {
                start.arrive_and_wait();
                auto key = DeriveKey("correct horse battery staple", bytesOf("arkwell-salt-16b"));
                // An error text is stored in place of the key, so the comparison below shows why a
                // derivation failed.
                keys[i] = key ? toHex(*key) : key.error().message;
            });
        }
    }
    // Equality checks both sides: the limit was not exceeded, and four derivations really did
    // overlap.
    EXPECT_EQ(PeakConcurrentDerivations(), 4);
    for (const auto& key : keys) {
        EXPECT_EQ(key, "6b4c13c76e3ae711a895ed14ee9d8bfa880c8465f2407c5e84db10830b6dfa14");
    }
}

TEST(HashMegakey, IsSha256) {
    EXPECT_EQ(toHex(HashMegakey(bytesOf("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SecureZero, ZeroesInPlaceAndAcceptsEmpty) {
    Bytes secret = bytesOf("secret");
    SecureZero(secret);
    // Wiping clears the content but keeps the size at 6.
    EXPECT_EQ(secret, Bytes(6, 0));
    Bytes empty;
    SecureZero(empty);
    EXPECT_TRUE(empty.empty());
}

TEST(Hex, LowercaseOutReadsEitherCaseAndStopsAtTheFirstBadDigit) {
    EXPECT_EQ(toHex(Bytes{0x00, 0xab, 0xff}), "00abff");
    EXPECT_EQ(fromHexPrefix("00ABff"), (Bytes{0x00, 0xab, 0xff}));
    // Digits are read in pairs: "0a" is kept, while "1z" is dropped whole and ends the reading. An
    // odd digit at the end, as in the next case, is dropped too.
    EXPECT_EQ(fromHexPrefix("0a1zff"), (Bytes{0x0a}));
    EXPECT_EQ(fromHexPrefix("0a1"), (Bytes{0x0a}));
}

TEST(Random, FillsTheRequestedCount) {
    EXPECT_EQ(GenerateRandomBytes(1048576).size(), 1048576u);
    EXPECT_NE(GenerateRandomBytes(32), GenerateRandomBytes(32));
}

}  // namespace
}  // namespace ark
