/*
 * Hashes a nonce by multiplying its two parts with random odd keys, drawn at the first hash and
 * kept for the rest of the run.
 */
#include "protocol/nonce_set.h"

#include <cstring>

namespace ark {

namespace {

struct HashKeys {
    std::uint64_t high;
    std::uint64_t low;
};

HashKeys drawHashKeys() {
    std::array<std::uint64_t, 2> keys{};
    GenerateRandomBytes({reinterpret_cast<std::uint8_t*>(keys.data()), sizeof keys});
    return {keys[0] | 1, keys[1] | 1};  // odd: no difference of two nonces maps to zero
}

}  // namespace

std::size_t NonceHash::operator()(const Nonce& nonce) const noexcept {
    static const HashKeys keys = drawHashKeys();
    std::uint64_t high = 0;
    std::uint32_t low = 0;
    // Copied, not cast, since a byte array need not be aligned for a 64-bit read.
    std::memcpy(&high, nonce.data(), sizeof high);
    std::memcpy(&low, nonce.data() + sizeof high, sizeof low);
    return static_cast<std::size_t>(high * keys.high + low * keys.low);
}

}  // namespace ark
