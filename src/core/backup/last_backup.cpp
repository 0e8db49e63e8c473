/*
 * Stores one time as text in a row of the catalogue's config table and reads it back. Both
 * directions share one format string, so what one side writes the other can parse. Each call opens
 * its own connection, read-write for storing and read-only for looking.
 */
#include "core/backup/last_backup.h"

#include <ctime>
#include <string>

#include "core/backup/catalogue_connection.h"
#include "core/catalogue/sqlite_statement.h"

namespace ark {

namespace {

constexpr const char* kTimeFormat = "%Y-%m-%dT%H:%M:%SZ";

std::string utcText(BackupTime when) {
    const std::time_t seconds = when.time_since_epoch().count();
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    // The format gives 20 characters for a four-digit year, so 32 bytes hold it with its
    // terminator.
    char text[32];
    std::strftime(text, sizeof text, kTimeFormat, &utc);
    return text;
}

std::optional<BackupTime> parseUtc(const std::string& text) {
    std::tm utc{};
    // strptime returns the place where it stopped, so trailing characters are refused as well as a
    // mismatch. timegm then takes the fields as UTC, which keeps the host's time zone out of the
    // result.
    const char* end = ::strptime(text.c_str(), kTimeFormat, &utc);
    if (end == nullptr || *end != '\0') return std::nullopt;
    return BackupTime(std::chrono::seconds(::timegm(&utc)));
}

}  // namespace

Status NoteLastBackup(const std::filesystem::path& database, BackupTime began) {
    auto conn = OpenCatalogue(database, CatalogueAccess::ReadWrite);
    if (!conn) return std::unexpected(conn.error());
    return execute(conn->get(),
                   "INSERT INTO config (key, value) VALUES (?1, ?2) "
                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                   kLastBackupKey, utcText(began));
}

Result<std::optional<BackupTime>> LastBackupTime(const std::filesystem::path& database) {
    auto conn = OpenCatalogue(database, CatalogueAccess::ReadOnly);
    if (!conn) return std::unexpected(conn.error());
    auto select = SqlStatement::prepare(conn->get(), "SELECT value FROM config WHERE key = ?1",
                                        kLastBackupKey);
    if (!select) return std::unexpected(select.error());
    auto row = select->step();
    if (!row) return std::unexpected(row.error());
    // No row is a success with an empty optional; text that does not parse is an error.
    if (!*row) return std::nullopt;
    auto when = parseUtc(select->text(0));
    if (!when) return fail("unreadable time of the last backup: " + select->text(0));
    return when;
}

}  // namespace ark
