/*
 * Checks DeriveKey against direct calls to libargon2, first one at a time and then from eight
 * threads, and tests WorkingMemoryPool on its own. A pool is built with a block size and a bound;
 * take lends a block as a span and giveBack returns it, wiped before the next taker sees it. After
 * close, idle blocks are unmapped at once and lent ones when they come back.
 */
#include <argon2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/crypto.h"
#include "core/crypto/working_memory_pool.h"

namespace ark {
namespace {

// The same derivation through libargon2's own allocation, as DeriveKey ran it before the pool.
std::string plainArgon2id(std::string_view password, std::span<const std::uint8_t> salt) {
    std::uint8_t key[kKeySize];
    // Two passes over 64 MiB (the memory cost is in KiB) with four lanes. These costs have to
    // agree with those of DeriveKey, or every comparison in this file fails.
    EXPECT_EQ(argon2id_hash_raw(2, 64 * 1024, 4, password.data(), password.size(), salt.data(),
                                salt.size(), key, sizeof key),
              ARGON2_OK);
    return toHex(key);
}

struct Derivation {
    std::string password;
    Bytes salt;
};

// Covers an empty password, bytes outside ASCII with a trailing space, a long password, and salts
// from 8 bytes, the shortest libargon2 accepts, to 64.
const std::vector<Derivation> kDerivations = {
    {"", Bytes(kSaltSize, 0x00)},
    {"correct horse battery staple", Bytes(kSaltSize, 0x5a)},
    {"p\xc3\xa4ss w\xc3\xb6rd with spaces ", Bytes(kSaltSize, 0xff)},
    {std::string(1000, 'x'), Bytes{1, 2, 3, 4, 5, 6, 7, 8}},
    {"longer salt", Bytes(64, 0x11)},
};

TEST(PooledDeriveKey, GivesWhatPlainLibargon2Gives) {
    for (const auto& [password, salt] : kDerivations) {
        auto key = DeriveKey(password, salt);
        ASSERT_TRUE(key) << key.error().message;
        EXPECT_EQ(toHex(*key), plainArgon2id(password, salt)) << "password \"" << password << "\"";
    }
}

TEST(PooledDeriveKey, EightThreadsAtOnceEachGetTheirOwnResult) {
    // Different inputs on every thread: two derivations sharing a block would spoil both.
    std::vector<Derivation> inputs;
    std::vector<std::string> expected;
    for (int i = 0; i < 8; ++i) {
        inputs.push_back({"password " + std::to_string(i), Bytes(kSaltSize, std::uint8_t(i))});
        // Computed here on one thread, before any concurrent work, so the expected keys cannot
        // suffer from the sharing under test.
        expected.push_back(plainArgon2id(inputs.back().password, inputs.back().salt));
    }
    std::vector<std::string> keys(inputs.size());
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            threads.emplace_back([&, i] {
                auto key = DeriveKey(inputs[i].password, inputs[i].salt);
                keys[i] = key ? toHex(*key) : key.error().message;
            });
        }
    }
    EXPECT_EQ(keys, expected);
}

constexpr std::size_t kBlockSize = 1 << 20;

TEST(WorkingMemoryPool, ABlockComesBackWiped) {
    WorkingMemoryPool pool(kBlockSize, 1);
    auto block = pool.take();
    ASSERT_EQ(block.size(), kBlockSize);
    std::fill(block.begin(), block.end(), std::uint8_t{0xa5});
    pool.giveBack(block);

    auto again = pool.take();
    // The same address shows that the zeros below come from wiping this block and not from a
    // different, fresh mapping.
    ASSERT_EQ(again.data(), block.data());
    EXPECT_TRUE(std::all_of(again.begin(), again.end(), [](std::uint8_t b) { return b == 0; }));
    pool.giveBack(again);
}

TEST(WorkingMemoryPool, HandsEachBlockToOneTakerAndNoMoreThanItsBound) {
    WorkingMemoryPool pool(kBlockSize, 3);
    std::vector<std::span<std::uint8_t>> taken;
    for (int i = 0; i < 3; ++i) taken.push_back(pool.take());
    std::set<std::uint8_t*> distinct;
    for (const auto& block : taken) {
        ASSERT_EQ(block.size(), kBlockSize);
        distinct.insert(block.data());
    }
    EXPECT_EQ(distinct.size(), 3u);
    // At the bound, take returns an empty span at once instead of waiting, so a caller has to
    // check for it.
    EXPECT_TRUE(pool.take().empty());

    pool.giveBack(taken[1]);
    // This takes the block again, as the single idle one, which is why the loop below may give
    // back all three.
    EXPECT_EQ(pool.take().data(), taken[1].data());
    EXPECT_EQ(pool.mappedBlocks(), 3u);
    for (const auto& block : taken) pool.giveBack(block);
}

TEST(WorkingMemoryPool, CloseUnmapsIdleBlocksAndThoseGivenBackLater) {
    WorkingMemoryPool pool(kBlockSize, 2);
    const auto idle = pool.take();
    const auto busy = pool.take();
    pool.giveBack(idle);
    pool.close();
    // The lent block stays mapped after close, so its holder can finish; the count falls from 2 to
    // 1 and reaches 0 when it is given back.
    EXPECT_EQ(pool.mappedBlocks(), 1u);
    pool.giveBack(busy);
    EXPECT_EQ(pool.mappedBlocks(), 0u);
}

}  // namespace
}  // namespace ark
