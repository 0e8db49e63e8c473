/*
 * Makes the key material of a generation from one secret: a random top key is walked down step by
 * step, each level key yields a key pair, and the public halves alone are stored, while the top
 * key goes back to the caller.
 */
#include "core/keys/generation_keys.h"

#include "core/crypto/crypto.h"
#include "core/keys/level_keys.h"

namespace ark {

Result<LevelPublicKeys> LevelPublicKeysOf(std::span<const std::uint8_t> topKey) {
    LevelPublicKeys publicKeys;
    SecretBytes levelKey(topKey.begin(), topKey.end());
    for (int step = kTopStep; step >= 1; --step) {
        // Each key is derived from the one a step above, so the loop must run downwards; the top
        // step uses the given key as it stands.
        if (step < kTopStep) levelKey = LevelKeyBelow(levelKey, step + 1, step);
        auto pair = LevelKeyPairOf(levelKey);
        if (!pair) return std::unexpected(pair.error());
        publicKeys[step - 1] = std::move(pair->publicKey);
    }
    return publicKeys;
}

Result<SecretBytes> InsertNewGeneration(sqlite3* conn, std::int64_t generation,
                                        std::string_view reason, int madeAtStep) {
    SecretBytes topKey = GenerateSecretBytes(kKeySize);
    auto publicKeys = LevelPublicKeysOf(topKey);
    if (!publicKeys) return std::unexpected(publicKeys.error());
    if (auto inserted = InsertGeneration(conn, generation, reason, madeAtStep, *publicKeys);
        !inserted) {
        return std::unexpected(inserted.error());
    }
    return topKey;
}

}  // namespace ark
