#pragma once

#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "core/crypto/crypto.h"
#include "core/keys/vault_keys.h"

namespace ark::testing {

// A session made by hand, for what MasterKeyOnly cannot make: every row opens with key whatever
// its seal, and key is the master key; without a key, nothing opens and there is no master key.
class HandMadeKeys final : public VaultKeys {
  public:
    explicit HandMadeKeys(std::optional<SecretBytes> key) : key_(std::move(key)) {}

    Result<FileKeys> keysFor(const FileSeal&) const override {
        if (!key_) return fail("this session opens no rows");
        return FileKeys{*key_, *key_};
    }
    Result<SecretBytes> levelKey(std::int64_t, int) const override {
        return fail("this session holds no level key");
    }
    std::span<const std::uint8_t> auditKey() const override { return auditKey_; }
    Result<Snapshot> reopen(sqlite3*) const override {
        return std::make_shared<const HandMadeKeys>(key_);
    }
    const SecretBytes* masterKey() const override { return key_ ? &*key_ : nullptr; }
    std::string_view holder() const override { return "hand-made"; }

  private:
    std::optional<SecretBytes> key_;
    SecretBytes auditKey_ = SecretBytes(kKeySize, 0xa5);
};

}  // namespace ark::testing
