#include "core/keys/keyed_session.h"

#include <map>
#include <mutex>
#include <utility>

#include "core/keys/key_aad.h"
#include "core/keys/level_keys.h"
#include "core/keys/sealed_keys.h"
#include "core/keys/sealing.h"

namespace ark {
namespace {

constexpr std::string_view kNotEntitled = "no key for this file's level";
constexpr std::string_view kMisfiledSeal = "key damaged: its step is not its level's";

class KeyedVaultKeys final : public VaultKeys {
  public:
    KeyedVaultKeys(std::string holder, KeyRing ring, StoredLevelPublicKeys publicKeys,
                   SecretBytes auditKey, std::optional<SecretBytes> masterKey, SessionOpener opener)
        : holder_(std::move(holder)),
          ring_(std::move(ring)),
          publicKeys_(std::move(publicKeys)),
          auditKey_(std::move(auditKey)),
          masterKey_(std::move(masterKey)),
          opener_(std::move(opener)) {}

    Result<FileKeys> keysFor(const FileSeal& seal) const override {
        if (!seal.keyed()) {
            if (!masterKey_) return fail(std::string(kNotEntitled));
            return FileKeys{*masterKey_, *masterKey_};
        }
        if (seal.misfiled) return fail(std::string(kMisfiledSeal));
        auto pair = levelKeyPair(*seal.generation, static_cast<int>(seal.step));
        if (!pair) return fail(std::string(kNotEntitled));
        auto dataKey = OpenBox(pair->privateKey, pair->publicKey, seal.boxedKey,
                               FileKeyAad(*seal.generation, static_cast<int>(seal.step)));
        if (!dataKey) return std::unexpected(dataKey.error());
        SecretBytes nameKey = NameKey(*dataKey);
        return FileKeys{std::move(*dataKey), std::move(nameKey)};
    }
    Result<SecretBytes> levelKey(std::int64_t generation, int step) const override {
        return ring_.levelKey(generation, step);
    }
    std::span<const std::uint8_t> auditKey() const override { return auditKey_; }
    Result<Snapshot> reopen(sqlite3* conn) const override { return opener_(conn); }
    const SecretBytes* masterKey() const override { return masterKey_ ? &*masterKey_ : nullptr; }
    std::string_view holder() const override { return holder_; }

  private:
    // The level key pairs already derived, so a listing pays for each level once.
    Result<LevelKeyPair> levelKeyPair(std::int64_t generation, int step) const {
        if (step < 1 || step > kTopStep) return fail(std::string(kNotEntitled));
        std::lock_guard lock(cacheMutex_);
        if (auto found = pairs_.find({generation, step}); found != pairs_.end()) {
            return found->second;
        }
        const auto stored = publicKeys_.find({generation, step});
        if (stored == publicKeys_.end()) return fail("key damaged: no level public key");
        auto levelKey = ring_.levelKey(generation, step);
        if (!levelKey) return std::unexpected(levelKey.error());
        auto pair = LevelKeyPairOf(*levelKey);
        if (!pair) return std::unexpected(pair.error());
        pair->publicKey = stored->second;
        return pairs_.emplace(std::pair(generation, step), std::move(*pair)).first->second;
    }

    const std::string holder_;
    const KeyRing ring_;
    const StoredLevelPublicKeys publicKeys_;
    const SecretBytes auditKey_;
    const std::optional<SecretBytes> masterKey_;
    const SessionOpener opener_;
    mutable std::mutex cacheMutex_;
    mutable std::map<std::pair<std::int64_t, int>, LevelKeyPair> pairs_;
};

}  // namespace

VaultKeys::Snapshot KeyedSession(std::string holder, KeyRing ring, StoredLevelPublicKeys publicKeys,
                                 SecretBytes auditKey, std::optional<SecretBytes> masterKey,
                                 SessionOpener opener) {
    return std::make_shared<const KeyedVaultKeys>(std::move(holder), std::move(ring),
                                                  std::move(publicKeys), std::move(auditKey),
                                                  std::move(masterKey), std::move(opener));
}

}  // namespace ark
