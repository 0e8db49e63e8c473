#include "core/keys/new_file_keys.h"

#include "core/crypto/crypto.h"
#include "core/keys/key_tables.h"
#include "core/keys/level_keys.h"
#include "core/keys/sealed_keys.h"

namespace ark {

Result<NewFileKeys> KeysForNewRow(sqlite3* conn, const VaultKeys& keys) {
    auto state = LevelKeysState(conn);
    if (!state) return std::unexpected(state.error());
    if (state->empty()) {
        const SecretBytes* masterKey = keys.masterKey();
        if (masterKey == nullptr) return fail(std::string(kNoMasterKey));
        return NewFileKeys{*masterKey, *masterKey, false};
    }
    SecretBytes dataKey = GenerateSecretBytes(kKeySize);
    SecretBytes nameKey = NameKey(dataKey);
    return NewFileKeys{std::move(dataKey), std::move(nameKey), true};
}

Result<FileSeal> SealNewRow(sqlite3* conn, std::span<const std::uint8_t> dataKey,
                            std::int64_t level) {
    auto generation = NewestGeneration(conn);
    if (!generation) return std::unexpected(generation.error());
    if (!generation->has_value()) return fail("the vault has no key generation");
    const int step = FileStep(level);
    auto publicKey = LevelPublicKey(conn, **generation, step);
    if (!publicKey) return std::unexpected(publicKey.error());
    auto boxed = BoxFileKey(*publicKey, dataKey, **generation, step);
    if (!boxed) return std::unexpected(boxed.error());
    return FileSeal{**generation, step, std::move(*boxed)};
}

}  // namespace ark
