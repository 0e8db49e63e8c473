#include "core/keys/file_conversion.h"

#include <filesystem>
#include <optional>

#include "core/catalogue/sqlite_statement.h"
#include "core/container/container.h"
#include "core/container/container_writer.h"
#include "core/crypto/crypto.h"
#include "core/files/file_deletion.h"
#include "core/keys/key_tables.h"
#include "core/keys/level_keys.h"
#include "core/keys/new_file_keys.h"

namespace ark {
namespace {

constexpr std::string_view kRewriteNew = "new";
constexpr std::string_view kRewriteOld = "old";

struct FormatOneRow {
    std::int64_t id = 0;
    std::string sealedName;
    std::string storedName;
    std::int64_t size = 0;
};

struct Rewrite {
    std::string storedName;
    std::string state;
};

template <class Row, class Read, class... Args>
Result<std::vector<Row>> rowsOf(sqlite3* conn, std::string_view sql, Read read,
                                const Args&... args) {
    auto stmt = SqlStatement::prepare(conn, sql, args...);
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<Row> rows;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return rows;
        rows.push_back(read(*stmt));
    }
}

Result<std::vector<FormatOneRow>> formatOneRows(sqlite3* conn) {
    return rowsOf<FormatOneRow>(
        conn,
        "SELECT f.id, f.original_name, f.stored_name, f.file_size FROM files f WHERE NOT EXISTS "
        "(SELECT 1 FROM file_keys k WHERE k.file_id = f.id) ORDER BY f.id",
        [](const SqlStatement& row) {
            return FormatOneRow{row.integer(0), row.text(1), row.text(2), row.integer(3)};
        });
}

Result<bool> isCatalogued(sqlite3* conn, std::string_view storedName) {
    auto stmt =
        SqlStatement::prepare(conn, "SELECT 1 FROM files WHERE stored_name = ?", storedName);
    if (!stmt) return std::unexpected(stmt.error());
    return stmt->step();
}

Status dropRewrite(sqlite3* conn, std::string_view storedName) {
    return execute(conn, "DELETE FROM file_rewrites WHERE stored_name = ?", storedName);
}

// A container being written leaves its claimed name and a temporary file beside it.
void removeUnfinished(const std::filesystem::path& storageDir, std::string_view storedName) {
    (void)ShredContainer(storageDir, storedName);
    std::error_code ignored;
    std::filesystem::remove(storageDir / (std::string(storedName) + ".tmp"), ignored);
}

std::string drawRunId() {
    return toHex(GenerateRandomBytes(16));
}

class Converter {
  public:
    Converter(KeyDatabase& database, const SecretBytes& masterKey,
              const ConversionObserver& observer)
        : database_(database), masterKey_(masterKey), observer_(observer), run_(drawRunId()) {}

    // Empty when the file was converted or changed meanwhile; else why it was left as it is.
    Result<std::optional<std::string>> convert(const FormatOneRow& row) {
        SecretBytes dataKey = GenerateSecretBytes(kKeySize);
        auto writer = ContainerWriter::create(dataKey, database_.storageDir());
        if (!writer) return std::unexpected(writer.error());
        const std::string newName = writer->path().filename().string();
        if (auto journalled =
                execute(database_.connection(),
                        "INSERT INTO file_rewrites (stored_name, file_id, state, run) "
                        "VALUES (?, ?, ?, ?)",
                        newName, row.id, kRewriteNew, run_);
            !journalled) {
            return std::unexpected(journalled.error());
        }
        reached(ConversionStep::Reserved, row.id);
        auto sealedName = rewrite(row, dataKey, *writer);
        if (!sealedName) {
            writer->abandon();
            if (auto dropped = dropRewrite(database_.connection(), newName); !dropped) {
                return std::unexpected(dropped.error());
            }
            return std::optional<std::string>(sealedName.error().message);
        }
        reached(ConversionStep::Written, row.id);
        auto switched = switchRow(row, newName, dataKey, *sealedName);
        if (!switched) return std::unexpected(switched.error());
        if (!*switched) {
            // Deleted or converted meanwhile: the new container is nobody's.
            removeUnfinished(database_.storageDir(), newName);
            if (auto dropped = dropRewrite(database_.connection(), newName); !dropped) {
                return std::unexpected(dropped.error());
            }
            return std::optional<std::string>();
        }
        reached(ConversionStep::Switched, row.id);
        if (ShredContainer(database_.storageDir(), row.storedName)) {
            if (auto dropped = dropRewrite(database_.connection(), row.storedName); !dropped) {
                return std::unexpected(dropped.error());
            }
        }
        reached(ConversionStep::Shredded, row.id);
        return std::optional<std::string>();
    }

  private:
    void reached(ConversionStep step, std::int64_t id) const {
        if (observer_.step) observer_.step(step, id);
    }

    // Opens the name and the old container with the master key and writes the new container
    // under the data key, chunk by chunk. Returns the name sealed under the name key.
    Result<Bytes> rewrite(const FormatOneRow& row, const SecretBytes& dataKey,
                          ContainerWriter& writer) {
        auto name = aesGcmDecrypt(masterKey_, fromHexPrefix(row.sealedName));
        if (!name) return fail("name damaged");
        auto oldPath = ContainerPath(database_.storageDir(), row.storedName);
        if (!oldPath) return std::unexpected(oldPath.error());
        std::int64_t clearSize = 0;
        auto copied =
            DecryptFileStream(masterKey_, *oldPath, [&](std::span<const std::uint8_t> chunk) {
                clearSize += static_cast<std::int64_t>(chunk.size());
                return writer.append(chunk);
            });
        if (!copied) return fail("container damaged: " + copied.error().message);
        if (clearSize != row.size) {
            return fail("container holds " + std::to_string(clearSize) +
                        " bytes, the catalogue says " + std::to_string(row.size));
        }
        auto finished = writer.finish();
        if (!finished) return std::unexpected(finished.error());
        return aesGcmEncrypt(NameKey(dataKey), *name);
    }

    // False when the row no longer names the old container in the original format, or the
    // journal row went to a clean-up.
    Result<bool> switchRow(const FormatOneRow& row, const std::string& newName,
                           const SecretBytes& dataKey, const Bytes& sealedName) {
        bool switched = false;
        bool changedMeanwhile = false;
        auto done = database_.inTransaction([&](sqlite3* conn) -> Status {
            if (auto dropped = dropRewrite(conn, newName); !dropped) return dropped;
            if (sqlite3_changes(conn) != 1) return {};
            if (auto updated = execute(conn,
                                       "UPDATE files SET stored_name = ?, original_name = ? WHERE "
                                       "id = ? AND stored_name = ? AND NOT EXISTS (SELECT 1 FROM "
                                       "file_keys WHERE file_id = ?)",
                                       newName, toHex(sealedName), row.id, row.storedName, row.id);
                !updated) {
                return updated;
            }
            if (sqlite3_changes(conn) != 1) {
                changedMeanwhile = true;
                return fail("the row changed meanwhile");
            }
            auto level = levelOf(conn, row.id);
            if (!level) return std::unexpected(level.error());
            auto seal = SealNewRow(conn, dataKey, *level);
            if (!seal) return std::unexpected(seal.error());
            if (auto keyed = InsertFileKey(conn, row.id, *seal->generation,
                                           static_cast<int>(seal->step), seal->boxedKey);
                !keyed) {
                return keyed;
            }
            if (auto journalled = execute(conn,
                                          "INSERT INTO file_rewrites (stored_name, file_id, state, "
                                          "run) VALUES (?, ?, ?, ?)",
                                          row.storedName, row.id, kRewriteOld, run_);
                !journalled) {
                return journalled;
            }
            switched = true;
            return {};
        });
        if (!done && !changedMeanwhile) return std::unexpected(done.error());
        return switched;
    }

    static Result<std::int64_t> levelOf(sqlite3* conn, std::int64_t id) {
        auto stmt =
            SqlStatement::prepare(conn, "SELECT min_access_level FROM files WHERE id = ?", id);
        if (!stmt) return std::unexpected(stmt.error());
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return fail("the row is gone");
        return stmt->integer(0);
    }

    KeyDatabase& database_;
    const SecretBytes& masterKey_;
    const ConversionObserver& observer_;
    const std::string run_;
};

Result<bool> markKeyedWhenDone(KeyDatabase& database) {
    bool keyed = false;
    auto done = database.inTransaction([&](sqlite3* conn) -> Status {
        auto left = formatOneRows(conn);
        if (!left) return std::unexpected(left.error());
        if (!left->empty()) return {};
        keyed = true;
        return SetConfigValue(conn, "level_keys", kLevelKeysKeyed);
    });
    if (!done) return std::unexpected(done.error());
    return keyed;
}

}  // namespace

Status CleanUpRewrites(KeyDatabase& database, bool alone) {
    sqlite3* conn = database.connection();
    auto rewrites = rowsOf<Rewrite>(conn, "SELECT stored_name, state FROM file_rewrites",
                                    [](const SqlStatement& row) {
                                        return Rewrite{row.text(0), row.text(1)};
                                    });
    if (!rewrites) return std::unexpected(rewrites.error());
    for (const Rewrite& rewrite : *rewrites) {
        if (rewrite.state == kRewriteNew && !alone) continue;
        auto catalogued = isCatalogued(conn, rewrite.storedName);
        if (!catalogued) return std::unexpected(catalogued.error());
        // The row first, so that a run still writing finds its journal row gone.
        if (auto dropped = dropRewrite(conn, rewrite.storedName); !dropped) return dropped;
        if (*catalogued) continue;
        if (rewrite.state == kRewriteNew) {
            removeUnfinished(database.storageDir(), rewrite.storedName);
        } else {
            (void)ShredContainer(database.storageDir(), rewrite.storedName);
        }
    }
    return {};
}

Result<ConversionReport> ConvertFiles(KeyDatabase& database, const VaultKeys& megakey,
                                      std::stop_token stop, const ConversionObserver& observer) {
    const SecretBytes* masterKey = megakey.masterKey();
    if (masterKey == nullptr) return fail("converting needs the master key");
    auto rows = formatOneRows(database.connection());
    if (!rows) return std::unexpected(rows.error());
    ConversionReport report;
    report.total = static_cast<std::int64_t>(rows->size());
    Converter converter(database, *masterKey, observer);
    std::int64_t done = 0;
    if (observer.progress) observer.progress(done, report.total);
    for (const FormatOneRow& row : *rows) {
        if (stop.stop_requested()) {
            report.stopped = true;
            return report;
        }
        auto left = converter.convert(row);
        if (!left) return std::unexpected(left.error());
        if (left->has_value()) {
            report.failures.push_back("file " + std::to_string(row.id) + ": " + **left);
        } else {
            ++report.converted;
        }
        if (observer.progress) observer.progress(++done, report.total);
    }
    auto keyed = markKeyedWhenDone(database);
    if (!keyed) return std::unexpected(keyed.error());
    report.finished = *keyed;
    return report;
}

}  // namespace ark
