#include "level_reader.h"

#include <functional>
#include <optional>

#include "box.h"
#include "container.h"
#include "keyring.h"
#include "levels.h"
#include "vault_copy.h"

namespace level_reader {
namespace {

constexpr int kGrantPayloadWithKey = 2 * kKeySize;

struct Unlocked {
    std::string failure;
    std::vector<std::string> refused;
    // The catalogue rule for this holder.
    std::function<bool(std::int64_t level)> sees = [](std::int64_t) { return false; };
};

std::string GrantName(const char* kind, const GrantRow& grant) {
    return std::string(kind) + " grant of generation " + std::to_string(grant.generation);
}

// Opens the boxed grants of an account or of the Megakey with its private key.
void HoldGrants(const std::vector<GrantRow>& grants, ByteView privateKey, ByteView publicKey,
                const char* kind, Keyring& keys, Unlocked& unlocked) {
    for (const GrantRow& grant : grants) {
        auto sealed = FromHex(grant.sealedHex);
        auto payload = sealed ? OpenBox(privateKey, publicKey, *sealed,
                                        GrantAad(grant.generation, grant.step.value_or(0)))
                              : std::unexpected(sealed.error());
        if (!payload) {
            unlocked.refused.push_back(GrantName(kind, grant) + ": " + payload.error());
        } else if (grant.step && payload->size() == kGrantPayloadWithKey) {
            keys.HoldLevelKey(grant.generation, *grant.step,
                              Bytes(payload->begin(), payload->begin() + kKeySize));
            keys.HoldAuditKey(Bytes(payload->begin() + kKeySize, payload->end()));
        } else if (!grant.step && payload->size() == kKeySize) {
            keys.HoldAuditKey(std::move(*payload));
        } else {
            unlocked.refused.push_back(GrantName(kind, grant) + ": payload of " +
                                       std::to_string(payload->size()) + " bytes");
        }
    }
}

Outcome<Unlocked> UnlockWithPassword(const VaultCopy& copy, const Password& holder, Rows rows,
                                     Keyring& keys) {
    Unlocked unlocked;
    auto account = copy.Account(holder.username);
    if (!account) return std::unexpected(account.error());
    if (!*account) {
        unlocked.failure = "no account " + holder.username;
        return unlocked;
    }
    const std::int64_t level = (*account)->level;
    unlocked.sees = [level](std::int64_t fileLevel) { return fileLevel <= level; };
    auto salt = FromHex((*account)->saltHex);
    auto wrapped = FromHex((*account)->wrappedKeyHex);
    if (!salt || !wrapped) {
        unlocked.failure = "account row is not hex";
        return unlocked;
    }
    const Bytes passwordKey = PasswordKey(holder.password, *salt);

    if ((*account)->publicKeyHex) {
        auto accountKey = Open(passwordKey, *wrapped, AccountKeyAad(holder.username));
        auto publicKey = FromHex(*(*account)->publicKeyHex);
        if (!accountKey || !publicKey) {
            unlocked.failure = "wrong password";
            return unlocked;
        }
        auto grants = copy.Grants("account", holder.username);
        if (!grants) return std::unexpected(grants.error());
        HoldGrants(*grants, *accountKey, *publicKey, "account", keys, unlocked);
        return unlocked;
    }

    // Format 1, or an account waiting for its first login: the wrapping holds the master key.
    auto masterKey = Open(passwordKey, *wrapped, {});
    if (!masterKey) {
        unlocked.failure = "wrong password";
        return unlocked;
    }
    const Bytes pendingKey = PendingKey(*masterKey);
    keys.HoldAuditKey(AuditChainKey(*masterKey));
    keys.HoldMasterKey(std::move(*masterKey));
    // The pending key comes from the master key alone: whoever holds it opens every account's.
    auto pending = copy.Grants("pending", rows == Rows::Attacker
                                              ? std::nullopt
                                              : std::optional<std::string>(holder.username));
    if (!pending) return std::unexpected(pending.error());
    for (const GrantRow& grant : *pending) {
        auto sealed = FromHex(grant.sealedHex);
        auto key = sealed && grant.step
                       ? Open(pendingKey, *sealed,
                              PendingGrantAad(grant.username, grant.generation, *grant.step))
                       : std::unexpected(std::string("no step or not hex"));
        if (key && key->size() == kKeySize) {
            keys.HoldLevelKey(grant.generation, *grant.step, std::move(*key));
        } else {
            unlocked.refused.push_back(GrantName("pending", grant) + " does not open");
        }
    }
    return unlocked;
}

Outcome<Unlocked> UnlockWithMegakey(const VaultCopy& copy, const Megakey& holder, Keyring& keys) {
    Unlocked unlocked;
    unlocked.sees = [](std::int64_t) { return true; };
    auto wrappedHex = copy.Config("megakey_wrapped_master");
    if (!wrappedHex) return std::unexpected(wrappedHex.error());
    const Bytes digest = Sha256(holder.bytes);
    auto wrapped = *wrappedHex ? FromHex(**wrappedHex) : std::unexpected("no Megakey wrapping");
    auto masterKey = wrapped ? Open(digest, *wrapped, {}) : std::unexpected(wrapped.error());
    if (!masterKey) {
        unlocked.failure = "not this vault's Megakey: " + masterKey.error();
        return unlocked;
    }
    keys.HoldAuditKey(AuditChainKey(*masterKey));
    keys.HoldMasterKey(std::move(*masterKey));

    const Bytes privateKey = MegakeyPrivateKey(digest);
    auto storedPublic = copy.Config("megakey_public_key");
    if (!storedPublic) return std::unexpected(storedPublic.error());
    auto publicKey = *storedPublic ? FromHex(**storedPublic) : X25519Public(privateKey);
    if (!publicKey) {
        unlocked.refused.push_back("megakey_public_key: " + publicKey.error());
        return unlocked;
    }
    auto grants = copy.Grants("megakey", "");
    if (!grants) return std::unexpected(grants.error());
    HoldGrants(*grants, privateKey, *publicKey, "megakey", keys, unlocked);
    return unlocked;
}

struct RowKeys {
    Bytes containerKey;
    Bytes nameKey;
};

Outcome<RowKeys> KeysOf(const FileRow& row, const Keyring& keys,
                        const std::map<GenerationStep, std::string>& publicKeys, Lock& lock) {
    if (!row.key) {
        lock = Lock::NoKey;
        if (!keys.MasterKey()) return std::unexpected("a format-1 row needs the master key");
        return RowKeys{*keys.MasterKey(), *keys.MasterKey()};
    }
    const FileKeyRow& fileKey = *row.key;
    lock = Lock::KeyDamaged;
    if (fileKey.step != FileStep(row.level)) {
        return std::unexpected("step " + std::to_string(fileKey.step) +
                               " is not the step of level " + std::to_string(row.level));
    }
    const auto stored = publicKeys.find({fileKey.generation, fileKey.step});
    if (stored == publicKeys.end()) return std::unexpected("no level public key for its step");
    auto publicKey = FromHex(stored->second);
    auto sealed = FromHex(fileKey.sealedKeyHex);
    if (!publicKey || !sealed) return std::unexpected("key row is not hex");

    lock = Lock::NoKey;
    auto levelKey = keys.LevelKey(fileKey.generation, fileKey.step);
    if (!levelKey) return std::unexpected(levelKey.error());
    lock = Lock::BoxRefused;
    auto dataKey = OpenBox(LevelPrivateKey(*levelKey), *publicKey, *sealed,
                           FileKeyAad(fileKey.generation, fileKey.step));
    if (!dataKey) return std::unexpected(dataKey.error());
    if (dataKey->size() != kKeySize) return std::unexpected("data key is not 32 bytes");
    return RowKeys{*dataKey, NameKey(*dataKey)};
}

RowReading ReadRow(const std::filesystem::path& storage, const FileRow& row, const Keyring& keys,
                   const std::map<GenerationStep, std::string>& publicKeys) {
    RowReading reading;
    reading.id = row.id;
    reading.level = row.level;
    reading.format = row.key ? 2 : 1;
    auto rowKeys = KeysOf(row, keys, publicKeys, reading.lock);
    if (!rowKeys) {
        reading.reason = rowKeys.error();
        return reading;
    }
    auto sealedName = FromHex(row.originalNameHex);
    auto name =
        sealedName ? Open(rowKeys->nameKey, *sealedName, {}) : std::unexpected(sealedName.error());
    if (!name) {
        reading.lock = Lock::NameRefused;
        reading.reason = "name: " + name.error();
        return reading;
    }
    const std::filesystem::path stored(row.storedName);
    if (stored.empty() || stored.filename() != stored) {
        reading.lock = Lock::ContainerRefused;
        reading.reason = "stored name is not a file of the folder";
        return reading;
    }
    auto contents = OpenContainer(rowKeys->containerKey, storage / stored, row.fileSize);
    if (!contents) {
        reading.lock = Lock::ContainerRefused;
        reading.reason = contents.error();
        return reading;
    }
    reading.lock = Lock::None;
    reading.name.assign(name->begin(), name->end());
    reading.contents = std::move(*contents);
    return reading;
}

}  // namespace

Outcome<Reading> ReadVault(const std::filesystem::path& storageCopy, const Holder& holder,
                           Rows rows) {
    auto copy = VaultCopy::Open(storageCopy);
    if (!copy) return std::unexpected(copy.error());
    auto links = copy->Links();
    auto publicKeys = copy->LevelPublicKeys();
    auto generations = copy->Generations();
    auto files = copy->Files();
    if (!links || !publicKeys || !generations || !files) {
        return std::unexpected(!links         ? links.error()
                               : !publicKeys  ? publicKeys.error()
                               : !generations ? generations.error()
                                              : files.error());
    }

    Keyring keys(std::move(*links));
    auto unlocked = std::visit(
        [&](const auto& held) {
            if constexpr (std::is_same_v<std::decay_t<decltype(held)>, Password>) {
                return UnlockWithPassword(*copy, held, rows, keys);
            } else {
                return UnlockWithMegakey(*copy, held, keys);
            }
        },
        holder);
    if (!unlocked) return std::unexpected(unlocked.error());

    Reading reading;
    reading.unlockFailure = unlocked->failure;
    reading.refusedKeys = std::move(unlocked->refused);
    reading.holdsMasterKey = keys.MasterKey().has_value();
    reading.holdsAuditKey = keys.AuditKey().has_value();
    reading.reachedSteps = keys.ReachedSteps(*generations);
    for (const FileRow& row : *files) {
        if (rows == Rows::Catalogue && !unlocked->sees(row.level)) continue;
        reading.rows.push_back(ReadRow(storageCopy, row, keys, *publicKeys));
    }
    return reading;
}

}  // namespace level_reader
