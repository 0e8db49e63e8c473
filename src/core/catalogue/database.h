#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/audit/audit_chain.h"
#include "core/audit/audit_query.h"
#include "core/audit/audit_writer.h"
#include "core/catalogue/account_watch.h"
#include "core/crypto/secret_bytes.h"
#include "core/error.h"
#include "core/keys/key_check.h"
#include "core/keys/key_events.h"
#include "core/keys/vault_keys.h"

namespace ark {

inline constexpr std::string_view kStorageDirName = "secure_storage";
inline constexpr std::string_view kDatabaseFileName = "vault_metadata.db";
inline constexpr std::string_view kLockedName = "[LOCKED]";
inline constexpr std::size_t kMegakeySize = 1048576;

struct FileRecord {
    std::int64_t ID = 0;
    std::string OriginalName;
    std::string StoredName;
    std::int64_t FileSize = 0;
    std::int64_t MinAccessLevel = 0;
    std::string AddedAt;  // RFC 3339 UTC, e.g. 2025-01-31T09:15:02Z
    FileSeal seal{};
};

struct User {
    std::string Username;
    std::string Role;
    std::int64_t AccessLevel = 0;
};

// A catalogue row as stored, its name still sealed.
struct StoredFile {
    std::string StoredName;
    Bytes SealedName;
    std::int64_t FileSize = 0;
    std::int64_t MinAccessLevel = 0;
    FileSeal seal{};
};

// A catalogue row by its id, its name still sealed.
struct CatalogueEntry {
    std::int64_t ID = 0;
    StoredFile file;
};

// An account as the catalogue holds it at this moment. The credential changes whenever the
// password is set anew (a reset, or the account replaced by one of the same name), so a session
// that kept it from its login can tell that its login no longer stands.
struct AccountState {
    User user;
    std::string credential;
};

// What a successful password check hands back.
struct Unlocked {
    User user;
    VaultKeys::Snapshot keys;
    std::string credential;  // as AccountState has it
};

class DBManager {
  public:
    DBManager(sqlite3* conn, std::filesystem::path storageDir, std::unique_ptr<AuditWriter> audit);
    ~DBManager();
    DBManager(const DBManager&) = delete;
    DBManager& operator=(const DBManager&) = delete;

    // The folder that holds the database and the containers.
    [[nodiscard]] const std::filesystem::path& StorageDir() const { return storageDir_; }

    // Catalogue, users and audit.
    // The keys of one new file, asked once per file before its container is written.
    [[nodiscard]] Result<NewFileKeys> KeysForNewFile(const VaultKeys& keys);
    // Returns the new entry's id; keys are the ones its container was written with.
    [[nodiscard]] Result<std::int64_t> AddFileRecord(std::string_view originalName,
                                                     std::string_view storedName, std::int64_t size,
                                                     std::int64_t level, const NewFileKeys& keys);
    // Rows whose keys this session does not hold list as kLockedName.
    [[nodiscard]] Result<std::vector<FileRecord>> GetFiles(std::int64_t userLevel,
                                                           const VaultKeys& keys);
    [[nodiscard]] bool HasAdmin();
    // Whether the vault's master key is wrapped for a Megakey, that is, the vault was set up.
    [[nodiscard]] bool HasMegakey();
    // Queues one audit row; the writer below writes and chains it.
    void LogAction(std::string_view action, std::string_view details, std::string_view actor);
    [[nodiscard]] AuditWriter& Audit() { return *audit_; }
    // Reading audit_log (audit_query.cpp): one page newest first, how many rows match, and the
    // actions and actors present for the filters to offer.
    [[nodiscard]] Result<std::vector<AuditRow>> ReadAuditPage(const AuditPageRequest& request);
    [[nodiscard]] Result<std::int64_t> CountAudit(const AuditFilter& filter);
    [[nodiscard]] Result<AuditChoices> GetAuditChoices();
    [[nodiscard]] Result<std::vector<User>> GetUsers();
    // actor is the session that makes the change; the original format needs none of its keys.
    // Its key changes are audited as actor's holder's, or as actorName's when given (the server's
    // keys acting for a tunnel administrator); the owed work they leave follows at once.
    [[nodiscard]] Status DeleteUser(std::string_view username, const VaultKeys& actor,
                                    std::string_view actorName = {});
    [[nodiscard]] Status UpdateUserAccess(std::string_view username, std::string_view role,
                                          std::int64_t level, const VaultKeys& actor,
                                          std::string_view actorName = {});
    // One indexed lookup; no value when no account has that name.
    [[nodiscard]] Result<std::optional<AccountState>> FindAccount(std::string_view username);

    // Single catalogue rows by id.
    [[nodiscard]] Result<std::optional<StoredFile>> FindFile(std::int64_t id);
    // Deletes the row and its key, and returns the stored name it had; no value when no row had
    // that id.
    [[nodiscard]] Result<std::optional<std::string>> DeleteFileRecord(std::int64_t id);
    // The stored name of every catalogue row.
    [[nodiscard]] Result<std::vector<std::string>> GetStoredNames();
    // Every catalogue row, whatever its level, by ascending id.
    [[nodiscard]] Result<std::vector<CatalogueEntry>> GetCatalogue();

    // Accounts and key wrapping.
    // Refuses a vault that already has an administrator or a Megakey wrapping.
    [[nodiscard]] Result<SecretBytes> SetupFirstAdminWithMegakey(std::string_view username,
                                                                 std::string_view password);
    // actor is the session that makes the change; it must hold the master key.
    [[nodiscard]] Status AddUser(std::string_view username, std::string_view password,
                                 std::string_view role, std::int64_t level, const VaultKeys& actor,
                                 std::string_view actorName = {});
    [[nodiscard]] Status ResetUserPassword(std::string_view username, std::string_view password,
                                           const VaultKeys& actor, std::string_view actorName = {});
    [[nodiscard]] Result<Unlocked> Authenticate(std::string_view username,
                                                std::string_view password);
    [[nodiscard]] Result<VaultKeys::Snapshot> RecoverWithMegakey(
        std::span<const std::uint8_t> megakey);
    // keys, or the same session opened anew when it holds nothing of the newest key generation
    // (one made since it was opened, by this process or another).
    [[nodiscard]] VaultKeys::Snapshot CurrentKeys(VaultKeys::Snapshot keys);
    // The key tables as a vault check reads them with keys.
    [[nodiscard]] Result<KeyTablesCheck> CheckKeys(const VaultKeys& keys);
    // Does what the vault owes (key_work) as far as keys reach, audited as keys' holder's, and
    // returns keys opened anew when that made anything they should hold.
    [[nodiscard]] VaultKeys::Snapshot DoOwedWork(VaultKeys::Snapshot keys);

    // Calls the listener with the name of every account that is added or replaced, gets a new
    // password, a new role or level, or is deleted through this DBManager, after the change.
    // Changes made by another process to the same database are not seen.
    [[nodiscard]] AccountWatch::Subscription WatchAccountChanges(AccountWatch::Listener listener);

  private:
    // Runs an account change with its key changes, audits them, and does the work they left owed.
    [[nodiscard]] Status changeAccount(
        const VaultKeys& actor, std::string_view actorName,
        const std::function<Status(sqlite3*, const VaultKeys&, KeyEvents&)>& change);
    void recordKeyEvents(const KeyEvents& events, std::string_view actor);

    sqlite3* conn_;
    std::filesystem::path storageDir_;
    std::unique_ptr<AuditWriter> audit_;
    AccountWatch accountWatch_;
};

// Opens or creates <root>/secure_storage/vault_metadata.db; root defaults to the working directory.
[[nodiscard]] Result<std::unique_ptr<DBManager>> InitDB(const std::filesystem::path& root = ".");

}  // namespace ark
