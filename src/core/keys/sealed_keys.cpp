/*
 * Ties every stored key to its place by sealing it with associated data built from its generation
 * and step, plus the account name for a pending grant. Grants and file keys go through Box and
 * OpenBox, so sealing them takes only a public key. Pending grants and links go through Seal and
 * Open, under a key both sides must hold. Each opener has to be given the values its sealer had,
 * or authentication fails.
 */
#include "core/keys/sealed_keys.h"

#include "core/crypto/crypto.h"
#include "core/keys/key_aad.h"
#include "core/keys/level_keys.h"
#include "core/keys/sealing.h"

namespace ark {

Result<Bytes> SealGrant(std::span<const std::uint8_t> recipient, std::int64_t generation,
                        std::optional<int> step, std::span<const std::uint8_t> levelKey,
                        std::span<const std::uint8_t> auditKey) {
    // With a step the payload is the level key followed by the audit key; without one it is the
    // audit key alone, and levelKey is ignored.
    SecretBytes payload;
    if (step) payload.assign(levelKey.begin(), levelKey.end());
    payload.insert(payload.end(), auditKey.begin(), auditKey.end());
    return Box(recipient, payload, GrantAad(generation, step.value_or(0)));
}

Result<GrantedKeys> OpenGrant(std::span<const std::uint8_t> privateKey,
                              std::span<const std::uint8_t> publicKey,
                              std::span<const std::uint8_t> sealed, std::int64_t generation,
                              std::optional<int> step) {
    auto payload = OpenBox(privateKey, publicKey, sealed, GrantAad(generation, step.value_or(0)));
    if (!payload) return std::unexpected(payload.error());
    const std::size_t levelKeySize = step ? kKeySize : 0;
    // An absent step and step 0 give the same associated data, so this length tells the two apart:
    // two keys with a step, one without. The split below also relies on it.
    if (payload->size() != levelKeySize + kKeySize) return fail("grant: payload of a wrong size");
    const auto bytes = std::span<const std::uint8_t>(*payload);
    return GrantedKeys{SecretBytes(bytes.begin(), bytes.begin() + levelKeySize),
                       SecretBytes(bytes.begin() + levelKeySize, bytes.end())};
}

Result<Bytes> SealPendingGrant(std::span<const std::uint8_t> pendingKey, std::string_view username,
                               std::int64_t generation, int step,
                               std::span<const std::uint8_t> levelKey) {
    return Seal(pendingKey, levelKey, PendingGrantAad(username, generation, step));
}

Result<SecretBytes> OpenPendingGrant(std::span<const std::uint8_t> pendingKey,
                                     std::string_view username, std::int64_t generation, int step,
                                     std::span<const std::uint8_t> sealed) {
    return Open(pendingKey, sealed, PendingGrantAad(username, generation, step));
}

Result<Bytes> SealLink(std::span<const std::uint8_t> newerKey,
                       std::span<const std::uint8_t> olderKey, std::int64_t generation, int step) {
    // generation is the newer key's: the link of generation 5 seals K_4[step] under K_5[step].
    return Seal(newerKey, olderKey, LinkAad(generation, step));
}

Result<SecretBytes> OpenLink(std::span<const std::uint8_t> newerKey,
                             std::span<const std::uint8_t> sealed, std::int64_t generation,
                             int step) {
    return Open(newerKey, sealed, LinkAad(generation, step));
}

Result<Bytes> BoxFileKey(std::span<const std::uint8_t> levelPublicKey,
                         std::span<const std::uint8_t> dataKey, std::int64_t generation, int step) {
    return Box(levelPublicKey, dataKey, FileKeyAad(generation, step));
}

Result<SecretBytes> OpenFileKey(std::span<const std::uint8_t> levelKey,
                                std::span<const std::uint8_t> levelPublicKey,
                                std::span<const std::uint8_t> sealed, std::int64_t generation,
                                int step) {
    // The level's private key is derived again from the level key at each call. The public key
    // must be the very one boxed to, since BoxKey hashes it.
    auto pair = LevelKeyPairOf(levelKey);
    if (!pair) return std::unexpected(pair.error());
    return OpenBox(pair->privateKey, levelPublicKey, sealed, FileKeyAad(generation, step));
}

}  // namespace ark
