/*
 * Hands out nonces for sent frames and recognises them again by their prefix. sentNonces builds
 * the state of both ends on its first call, and draw shares nothing but an atomic counter and a
 * constant prefix, so threads need no lock.
 */
#include "protocol/sent_nonces.h"

#include <algorithm>
#include <cstdlib>

namespace ark {

namespace {

constexpr std::size_t kCounterSize = kNonceSize - SentNonces::kPrefixSize;
constexpr std::uint64_t kCounterLimit = std::uint64_t{1} << (8 * kCounterSize);

SentNonces::Prefix randomPrefix() {
    SentNonces::Prefix prefix;
    GenerateRandomBytes(prefix);
    return prefix;
}

SentNonces::Prefix prefixOtherThan(const SentNonces::Prefix& taken) {
    for (;;) {
        const SentNonces::Prefix prefix = randomPrefix();
        if (prefix != taken) return prefix;
    }
}

struct BothEnds {
    // Must stay above client, whose initialiser reads this prefix: members are initialised in
    // declaration order.
    SentNonces server{randomPrefix()};
    SentNonces client{prefixOtherThan(server.prefix())};
};

}  // namespace

void SentNonces::draw(std::span<std::uint8_t, kNonceSize> nonce) {
    const std::uint64_t count = next_.fetch_add(1, std::memory_order_relaxed);
    if (count >= kCounterLimit) std::abort();  // a nonce used twice would let frames be forged
    std::copy(prefix_.begin(), prefix_.end(), nonce.begin());
    for (std::size_t i = 0; i < kCounterSize; ++i) {
        // Lowest byte last: a count of 258 ends the nonce in 1, 2.
        nonce[kNonceSize - 1 - i] = static_cast<std::uint8_t>(count >> (8 * i));
    }
}

bool SentNonces::drew(std::span<const std::uint8_t, kNonceSize> nonce) const {
    return std::equal(prefix_.begin(), prefix_.end(), nonce.begin());
}

SentNonces& sentNonces(TunnelEnd end) {
    static BothEnds ends;
    return end == TunnelEnd::Server ? ends.server : ends.client;
}

}  // namespace ark
