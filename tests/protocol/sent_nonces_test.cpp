#include "protocol/sent_nonces.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "protocol/nonce_set.h"

namespace ark {
namespace {

constexpr SentNonces::Prefix kPrefix{0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6};

Nonce drawn(SentNonces& nonces) {
    Nonce nonce;
    nonces.draw(nonce);
    return nonce;
}

TEST(SentNonces, AreThePrefixFollowedByACounter) {
    SentNonces nonces(kPrefix);
    EXPECT_EQ(drawn(nonces), (Nonce{0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(drawn(nonces), (Nonce{0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0, 0, 0, 0, 0, 1}));
    for (int i = 2; i < 256; ++i) (void)drawn(nonces);
    EXPECT_EQ(drawn(nonces), (Nonce{0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0, 0, 0, 0, 1, 0}));
}

TEST(SentNonces, KnowEveryNonceWithTheirPrefixAndNoOther) {
    const SentNonces nonces(kPrefix);
    Nonce ours{0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xff, 0x12, 0x34, 0x56, 0x78, 0x9a};
    EXPECT_TRUE(nonces.drew(ours));
    for (std::size_t i = 0; i < SentNonces::kPrefixSize; ++i) {
        SCOPED_TRACE(i);
        Nonce other = ours;
        other[i] ^= 0x01;
        EXPECT_FALSE(nonces.drew(other));
    }
}

TEST(SentNonces, TheTwoEndsOfOneProcessDrawUnderDifferentPrefixes) {
    SentNonces& server = sentNonces(TunnelEnd::Server);
    SentNonces& client = sentNonces(TunnelEnd::Client);
    EXPECT_NE(server.prefix(), client.prefix());
    const Nonce fromServer = drawn(server);
    const Nonce fromClient = drawn(client);
    EXPECT_TRUE(server.drew(fromServer));
    EXPECT_FALSE(server.drew(fromClient));
    EXPECT_TRUE(client.drew(fromClient));
    EXPECT_FALSE(client.drew(fromServer));
}

// A download seals its chunk frames on one thread while its session sends replies on another,
// and every session of the server draws from the same nonces.
TEST(SentNonces, ThreadsDrawingAtOnceNeverGetTheSameNonce) {
    constexpr int kThreads = 4;
    constexpr int kEach = 20000;
    SentNonces nonces(kPrefix);
    std::vector<std::vector<Nonce>> drawnBy(kThreads);
    {
        std::vector<std::jthread> threads;
        for (auto& mine : drawnBy) {
            threads.emplace_back([&nonces, &mine] {
                for (int i = 0; i < kEach; ++i) mine.push_back(drawn(nonces));
            });
        }
    }
    NonceSet<> all;
    for (const auto& mine : drawnBy) {
        for (const Nonce& nonce : mine) ASSERT_TRUE(all.insert(nonce));
    }
    EXPECT_EQ(all.size(), std::size_t{kThreads * kEach});
}

}  // namespace
}  // namespace ark
