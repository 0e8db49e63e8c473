/*
 * Opens a copied vault on behalf of a holder and reports, row by row, what could be read and at
 * which stage the rest stayed shut. Unlock turns the holder into keys in a Keyring, by way of a
 * password, a Megakey or keys kept earlier; ReadRow then asks KeysOf for a row's keys and opens
 * its name and container. ReadVault reports on rows, while ExtractKeys returns the keys themselves
 * for use as a later holder. An unreadable copy travels as an unexpected Outcome, whereas a
 * refused secret, grant or row is recorded as data and the run goes on.
 */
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

// Layout of a grant that carries a step: the level key first, then the audit key. A grant without
// a step holds the audit key alone, so its payload is half this size.
constexpr int kGrantPayloadWithKey = 2 * kKeySize;

// What unlocking yields besides the keys put in the Keyring. An empty failure means the holder got
// in; refused lists single grants that did not open and does not stop the reading. The default
// sees shows nothing, so a holder whose account is not found gets no catalogue rows.
struct Unlocked {
    std::string failure;
    std::vector<std::string> refused;
    // The catalogue rule for this holder.
    std::function<bool(std::int64_t level)> sees = [](std::int64_t) { return false; };
    std::optional<Bytes> accountKey;  // of a format-2 account, as opened
};

std::string GrantName(const char* kind, const GrantRow& grant) {
    return std::string(kind) + " grant of generation " + std::to_string(grant.generation);
}

// Opens the boxed grants of an account or of the Megakey with its private key.
void HoldGrants(const std::vector<GrantRow>& grants, ByteView privateKey, ByteView publicKey,
                const char* kind, Keyring& keys, Unlocked& unlocked) {
    // Each grant stands alone: one that fails is noted and the loop moves on. HoldAuditKey
    // overwrites, so the audit key of the last grant that opens is the one kept.
    for (const GrantRow& grant : grants) {
        auto sealed = FromHex(grant.sealedHex);
        // A grant without a step is bound to step 0, so adding or removing the step in the row
        // changes the associated data and the box no longer opens.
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

// An account's grants, opened with its private key and its public key as this copy stores it.
Outcome<void> HoldAccountGrants(const VaultCopy& copy, const std::string& username,
                                ByteView accountKey, const std::string& publicKeyHex, Keyring& keys,
                                Unlocked& unlocked) {
    auto publicKey = FromHex(publicKeyHex);
    // A damaged public key costs the holder its grants but not the reading, hence the empty
    // success. A failed query just below is returned as an error instead.
    if (!publicKey) {
        unlocked.refused.push_back("account_keys of " + username + ": " + publicKey.error());
        return {};
    }
    auto grants = copy.Grants("account", username);
    if (!grants) return std::unexpected(grants.error());
    HoldGrants(*grants, accountKey, *publicKey, "account", keys, unlocked);
    return {};
}

// Format 1's master key opens the format-1 rows and gives the audit key; its pending key opens
// the pending grants of pendingOf, or of every account when there is none.
Outcome<void> HoldMasterKey(const VaultCopy& copy, Bytes masterKey,
                            const std::optional<std::string>& pendingOf, Keyring& keys,
                            Unlocked& unlocked) {
    // Both derivations read masterKey, so they have to come before it is moved into the Keyring.
    const Bytes pendingKey = PendingKey(masterKey);
    keys.HoldAuditKey(AuditChainKey(masterKey));
    keys.HoldMasterKey(std::move(masterKey));
    auto pending = copy.Grants("pending", pendingOf);
    if (!pending) return std::unexpected(pending.error());
    for (const GrantRow& grant : *pending) {
        auto sealed = FromHex(grant.sealedHex);
        // The username comes from the grant row and is part of the associated data, so a pending
        // grant copied to another account's row does not open. A missing step ends in the error
        // branch, which is why the step can be dereferenced once key has a value.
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
    return {};
}

Outcome<Unlocked> UnlockWithPassword(const VaultCopy& copy, const Password& holder, Rows rows,
                                     Keyring& keys) {
    Unlocked unlocked;
    auto account = copy.Account(holder.username);
    if (!account) return std::unexpected(account.error());
    // Two layers: the outer result says whether the table could be read, the inner optional
    // whether the account exists.
    if (!*account) {
        unlocked.failure = "no account " + holder.username;
        return unlocked;
    }
    const std::int64_t level = (*account)->level;
    // The level is captured by value because the function outlives the account row read here. An
    // account at level 3 sees files at 3 and below.
    unlocked.sees = [level](std::int64_t fileLevel) { return fileLevel <= level; };
    auto salt = FromHex((*account)->saltHex);
    auto wrapped = FromHex((*account)->wrappedKeyHex);
    if (!salt || !wrapped) {
        unlocked.failure = "account row is not hex";
        return unlocked;
    }
    const Bytes passwordKey = PasswordKey(holder.password, *salt);

    // A stored public key decides what the wrapping contains: the account's private key, bound to
    // the username, or else the master key with no associated data.
    if ((*account)->publicKeyHex) {
        auto accountKey = Open(passwordKey, *wrapped, AccountKeyAad(holder.username));
        // Opening the wrapping is the password check itself, so a damaged wrapping is reported as
        // a wrong password too.
        if (!accountKey) {
            unlocked.failure = "wrong password";
            return unlocked;
        }
        // Kept apart from the Keyring so that ExtractKeys can pass it on to a later holder.
        unlocked.accountKey = *accountKey;
        auto held = HoldAccountGrants(copy, holder.username, *accountKey, *(*account)->publicKeyHex,
                                      keys, unlocked);
        if (!held) return std::unexpected(held.error());
        return unlocked;
    }

    // Format 1, or an account waiting for its first login: the wrapping holds the master key.
    auto masterKey = Open(passwordKey, *wrapped, {});
    if (!masterKey) {
        unlocked.failure = "wrong password";
        return unlocked;
    }
    // The pending key comes from the master key alone: whoever holds it opens every account's.
    auto held = HoldMasterKey(
        copy, std::move(*masterKey),
        rows == Rows::Attacker ? std::nullopt : std::optional<std::string>(holder.username), keys,
        unlocked);
    if (!held) return std::unexpected(held.error());
    return unlocked;
}

// The digest of the Megakey serves twice: it opens the wrapped master key directly, and the
// private key for the Megakey's grants is derived from it. The master key comes first, and if it
// does not open, the grants are not tried.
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
    // Without a stored public key the one matching the private key is computed, and the grants can
    // still be tried. A stored one that is not hex ends the unlock with the master key already
    // held.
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

// Keys kept from earlier copies, with what this copy adds to them: links, the grants that the
// kept account key opens here, every pending grant that the kept master key opens.
Outcome<Unlocked> UnlockWithHeldKeys(const VaultCopy& copy, const HeldKeys& holder, Keyring& keys) {
    // No failure is set on this path: kept keys need no check against the copy, and ones that do
    // not fit show up as refused grants or shut rows.
    Unlocked unlocked;
    unlocked.sees = [](std::int64_t) { return true; };
    for (const auto& [generation, levelKey] : holder.levelKeys) {
        keys.HoldLevelKey(generation, levelKey.step, levelKey.key);
    }
    if (holder.auditKey) keys.HoldAuditKey(*holder.auditKey);
    // HoldMasterKey sets the audit key derived from the master key, replacing the kept one set
    // just above. Account grants opened further down may replace it again.
    if (holder.masterKey) {
        auto held = HoldMasterKey(copy, *holder.masterKey, std::nullopt, keys, unlocked);
        if (!held) return std::unexpected(held.error());
    }
    if (!holder.accountKey) return unlocked;
    unlocked.accountKey = holder.accountKey;
    auto account = copy.Account(holder.username);
    if (!account) return std::unexpected(account.error());
    // An account that is gone or has no public key in this copy adds no grants, yet the kept
    // account key stays in the result.
    if (!*account || !(*account)->publicKeyHex) return unlocked;
    auto held = HoldAccountGrants(copy, holder.username, *holder.accountKey,
                                  *(*account)->publicKeyHex, keys, unlocked);
    if (!held) return std::unexpected(held.error());
    return unlocked;
}

Outcome<Unlocked> Unlock(const VaultCopy& copy, const Holder& holder, Rows rows, Keyring& keys) {
    if (const auto* password = std::get_if<Password>(&holder)) {
        return UnlockWithPassword(copy, *password, rows, keys);
    }
    if (const auto* megakey = std::get_if<Megakey>(&holder)) {
        return UnlockWithMegakey(copy, *megakey, keys);
    }
    return UnlockWithHeldKeys(copy, std::get<HeldKeys>(holder), keys);
}

// The two keys used on one row. Format 1 uses the master key for both; format 2 uses the row's
// data key for the container and a key derived from it for the name.
struct RowKeys {
    Bytes containerKey;
    Bytes nameKey;
};

// Sets lock ahead of each stage to the value that a failure there should report, so every early
// return already carries the right one. On success lock still holds such a value, and ReadRow has
// to overwrite it. A new check belongs after the assignment that describes it.
Outcome<RowKeys> KeysOf(const FileRow& row, const Keyring& keys,
                        const std::map<GenerationStep, std::string>& publicKeys, Lock& lock) {
    if (!row.key) {
        lock = Lock::NoKey;
        if (!keys.MasterKey()) return std::unexpected("a format-1 row needs the master key");
        return RowKeys{*keys.MasterKey(), *keys.MasterKey()};
    }
    const FileKeyRow& fileKey = *row.key;
    lock = Lock::KeyDamaged;
    // The step is stored beside the level, so the two are compared before any key is used. A row
    // of level 12 must carry step 10, and one of level 0 step 1.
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
    // From here the trouble lies with the holder's keys rather than the row, hence the change of
    // lock. The Keyring may derive this key from a higher step or reach it through links from a
    // later generation.
    auto levelKey = keys.LevelKey(fileKey.generation, fileKey.step);
    if (!levelKey) return std::unexpected(levelKey.error());
    lock = Lock::BoxRefused;
    auto dataKey = OpenBox(LevelPrivateKey(*levelKey), *publicKey, *sealed,
                           FileKeyAad(fileKey.generation, fileKey.step));
    if (!dataKey) return std::unexpected(dataKey.error());
    if (dataKey->size() != kKeySize) return std::unexpected("data key is not 32 bytes");
    return RowKeys{*dataKey, NameKey(*dataKey)};
}

// Runs the stages in order and stops at the first that fails, leaving its lock and reason. Id,
// level and format are filled in first, so a shut row can still be identified.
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
    // A name with a directory part is refused: "a/b" has the filename "b", which differs from the
    // whole. An absolute name would otherwise replace the storage folder in the join below.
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
    // Name and contents are set together at the end, so a row whose container is refused does not
    // show its name even though that opened.
    reading.lock = Lock::None;
    reading.name.assign(name->begin(), name->end());
    reading.contents = std::move(*contents);
    return reading;
}

}  // namespace

// Reads all tables before unlocking, so a table that cannot be read fails the call whoever the
// holder is. A failed unlock does not: its reason goes into unlockFailure, and the rows are still
// tried with whatever keys were reached.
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
    auto unlocked = Unlock(*copy, holder, rows, keys);
    if (!unlocked) return std::unexpected(unlocked.error());

    Reading reading;
    reading.unlockFailure = unlocked->failure;
    reading.refusedKeys = std::move(unlocked->refused);
    reading.holdsMasterKey = keys.MasterKey().has_value();
    reading.holdsAuditKey = keys.AuditKey().has_value();
    reading.reachedSteps = keys.ReachedSteps(*generations);
    for (const FileRow& row : *files) {
        // Rows above the holder's level are left out of the result altogether, not listed as shut.
        // With Rows::Attacker this filter is skipped.
        if (rows == Rows::Catalogue && !unlocked->sees(row.level)) continue;
        reading.rows.push_back(ReadRow(storageCopy, row, keys, *publicKeys));
    }
    return reading;
}

// Needs just the links and the holder, so unlike ReadVault it does not load the files or public
// keys. It also turns a failed unlock into an error, because there would be no reading to carry
// the reason.
Outcome<HeldKeys> ExtractKeys(const std::filesystem::path& storageCopy, const Holder& holder,
                              Rows rows) {
    auto copy = VaultCopy::Open(storageCopy);
    if (!copy) return std::unexpected(copy.error());
    auto links = copy->Links();
    if (!links) return std::unexpected(links.error());
    Keyring keys(std::move(*links));
    auto unlocked = Unlock(*copy, holder, rows, keys);
    if (!unlocked) return std::unexpected(unlocked.error());
    if (!unlocked->failure.empty()) return std::unexpected(unlocked->failure);

    HeldKeys held;
    // HeldLevelKeys returns a fresh map, so moving the keys out of it leaves the Keyring intact.
    for (auto& [generation, levelKey] : keys.HeldLevelKeys()) {
        held.levelKeys[generation] = {levelKey.first, std::move(levelKey.second)};
    }
    // A Megakey holder has no account, so its username stays empty.
    if (const auto* password = std::get_if<Password>(&holder)) held.username = password->username;
    if (const auto* earlier = std::get_if<HeldKeys>(&holder)) held.username = earlier->username;
    held.accountKey = unlocked->accountKey;
    held.masterKey = keys.MasterKey();
    held.auditKey = keys.AuditKey();
    return held;
}

void HeldKeys::Add(const HeldKeys& more) {
    for (const auto& [generation, levelKey] : more.levelKeys) {
        const auto found = levelKeys.find(generation);
        // On equal steps the key already here stays. The fields below are likewise taken over only
        // where this side has none, so the order in which sets are added can matter.
        if (found == levelKeys.end() || found->second.step < levelKey.step) {
            levelKeys[generation] = levelKey;
        }
    }
    if (username.empty()) username = more.username;
    if (!accountKey) accountKey = more.accountKey;
    if (!masterKey) masterKey = more.masterKey;
    if (!auditKey) auditKey = more.auditKey;
}

}  // namespace level_reader
