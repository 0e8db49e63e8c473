#include "core/keys/level_keys.h"

#include <string>

#include "core/keys/hkdf.h"
#include "core/keys/x25519.h"

namespace ark {
namespace {

Result<LevelKeyPair> keyPairOf(SecretBytes privateKey) {
    auto publicKey = X25519PublicKey(privateKey);
    if (!publicKey) return std::unexpected(publicKey.error());
    return LevelKeyPair{std::move(privateKey), std::move(*publicKey)};
}

}  // namespace

int FileStep(std::int64_t level) {
    if (level <= 1) return 1;
    if (level >= kTopStep) return kTopStep;
    return static_cast<int>(level);
}

std::optional<int> AccountStep(std::int64_t level) {
    if (level <= 0) return std::nullopt;
    return FileStep(level);
}

SecretBytes LevelKeyBelow(std::span<const std::uint8_t> key, int from, int to) {
    SecretBytes current(key.begin(), key.end());
    for (int step = from - 1; step >= to; --step) {
        current = Hkdf(current, "arkwell level v1 " + std::to_string(step));
    }
    return current;
}

Result<LevelKeyPair> LevelKeyPairOf(std::span<const std::uint8_t> levelKey) {
    return keyPairOf(Hkdf(levelKey, "arkwell level box v1"));
}

Result<LevelKeyPair> MegakeyKeyPair(std::span<const std::uint8_t> megakeyDigest) {
    return keyPairOf(Hkdf(megakeyDigest, "arkwell megakey box v1"));
}

SecretBytes NameKey(std::span<const std::uint8_t> dataKey) {
    return Hkdf(dataKey, "arkwell file name v1");
}

SecretBytes PendingKey(std::span<const std::uint8_t> masterKey) {
    return Hkdf(masterKey, "arkwell pending grant v1");
}

}  // namespace ark
