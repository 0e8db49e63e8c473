/*
 * Provides the session of a vault in the original format, where one master key opens every row and
 * reopening finds nothing new.
 */
#include "core/keys/vault_keys.h"

#include <utility>

#include "core/audit/audit_chain.h"

namespace ark {
namespace {

class MasterKeySession final : public VaultKeys,
                               public std::enable_shared_from_this<MasterKeySession> {
  public:
    explicit MasterKeySession(SecretBytes masterKey)
        : masterKey_(std::move(masterKey)), auditKey_(AuditChainKey(masterKey_)) {}

    Result<FileKeys> keysFor(const FileSeal& seal) const override {
        // A keyed row has a data key boxed to a level, which the master key alone cannot open
        // here.
        if (seal.keyed()) return fail("no key for this file's level");
        return FileKeys{masterKey_, masterKey_};
    }
    Result<SecretBytes> levelKey(std::int64_t, int) const override {
        return fail("no key for this level");
    }
    std::span<const std::uint8_t> auditKey() const override { return auditKey_; }
    // shared_from_this needs an object owned by a shared_ptr, which MasterKeyOnly sees to.
    Result<Snapshot> reopen(sqlite3*) const override { return shared_from_this(); }
    const SecretBytes* masterKey() const override { return &masterKey_; }
    std::string_view holder() const override { return {}; }

  private:
    // Must stay declared before auditKey_: members initialise in this order, and auditKey_ is
    // derived from this one.
    SecretBytes masterKey_;
    SecretBytes auditKey_;
};

}  // namespace

VaultKeys::Snapshot MasterKeyOnly(SecretBytes masterKey) {
    return std::make_shared<const MasterKeySession>(std::move(masterKey));
}

}  // namespace ark
