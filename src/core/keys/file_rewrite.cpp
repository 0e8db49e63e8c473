/*
 * Replaces one file's container by a new one under a fresh data key. The new name is journalled in
 * file_rewrites, the content is copied, and one transaction then points the row at the new
 * container, exchanges its file key and swaps the journal entries: the new name leaves, the old
 * one enters. The old container is shredded after that commit. CleanUpRewrites reads the same
 * journal after an interruption and decides by state and catalogue what to remove.
 */
#include "core/keys/file_rewrite.h"

#include <filesystem>

#include "core/catalogue/query_rows.h"
#include "core/container/container.h"
#include "core/container/container_writer.h"
#include "core/crypto/crypto.h"
#include "core/files/file_deletion.h"
#include "core/keys/key_tables.h"
#include "core/keys/level_keys.h"
#include "core/keys/new_file_keys.h"

namespace ark {
namespace {

// The journal's two states: "new" for a container that is not catalogued yet, "old" for one that a
// switch has replaced.
constexpr std::string_view kRewriteNew = "new";
constexpr std::string_view kRewriteOld = "old";

struct Rewrite {
    std::string storedName;
    std::string state;
};

// Guards the clean-up: a container that a files row still names must not be removed, whatever its
// journal row says.
Result<bool> isCatalogued(sqlite3* conn, std::string_view storedName) {
    auto stmt =
        SqlStatement::prepare(conn, "SELECT 1 FROM files WHERE stored_name = ?", storedName);
    if (!stmt) return std::unexpected(stmt.error());
    return stmt->step();
}

// Succeeds even when no such row exists; switchRow reads sqlite3_changes right afterwards to tell
// the two cases apart.
Status dropRewrite(sqlite3* conn, std::string_view storedName) {
    return execute(conn, "DELETE FROM file_rewrites WHERE stored_name = ?", storedName);
}

Status journal(sqlite3* conn, std::string_view storedName, std::int64_t id, std::string_view state,
               std::string_view run) {
    return execute(conn,
                   "INSERT INTO file_rewrites (stored_name, file_id, state, run) VALUES (?, ?, ?, "
                   "?)",
                   storedName, id, state, run);
}

// A container being written leaves its claimed name and a temporary file beside it.
void removeUnfinished(const std::filesystem::path& storageDir, std::string_view storedName) {
    (void)ShredContainer(storageDir, storedName);
    // With an error_code, remove() reports failure without throwing, and a temporary file that is
    // not there is no error.
    std::error_code ignored;
    std::filesystem::remove(storageDir / (std::string(storedName) + ".tmp"), ignored);
}

// Read within the switch transaction, because RewriteRow does not carry the access level and it
// may have changed since the rows were listed.
Result<std::int64_t> levelOf(sqlite3* conn, std::int64_t id) {
    auto stmt = SqlStatement::prepare(conn, "SELECT min_access_level FROM files WHERE id = ?", id);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return fail("the row is gone");
    return stmt->integer(0);
}

// Points the row at the new container if it still names the old one, sealed as it was read.
Status moveRow(sqlite3* conn, const RewriteRow& row, const std::string& newName,
               const Bytes& sealedName) {
    // The WHERE clause does the checking: a deleted row, another stored name or another seal
    // matches nothing, and the statement still succeeds with zero changes. A row read at
    // generation 2 and re-sealed to 3 since then is left untouched.
    constexpr std::string_view kUpdate =
        "UPDATE files SET stored_name = ?, original_name = ? WHERE id = ? AND stored_name = ? AND ";
    if (row.generation) {
        return execute(conn,
                       std::string(kUpdate) +
                           "EXISTS (SELECT 1 FROM file_keys WHERE file_id = ? AND generation = ?)",
                       newName, toHex(sealedName), row.id, row.storedName, row.id, *row.generation);
    }
    return execute(conn,
                   std::string(kUpdate) + "NOT EXISTS (SELECT 1 FROM file_keys WHERE file_id = ?)",
                   newName, toHex(sealedName), row.id, row.storedName, row.id);
}

}  // namespace

// run_ is a random id that marks the journal rows of this rewriter. observer_ is kept by
// reference, so the observer must outlive the object.
FileRewriter::FileRewriter(KeyDatabase& database, const ConversionObserver& observer)
    : database_(database), observer_(observer), run_(toHex(GenerateRandomBytes(16))) {}

Result<std::optional<std::string>> FileRewriter::rewrite(const RewriteRow& row,
                                                         const FileKeys& oldKeys) {
    SecretBytes dataKey = GenerateSecretBytes(kKeySize);
    auto writer = ContainerWriter::create(dataKey, database_.storageDir());
    if (!writer) return std::unexpected(writer.error());
    const std::string newName = writer->path().filename().string();
    // Journalled before the content is copied, so that a run that dies while copying leaves a name
    // for CleanUpRewrites to find.
    if (auto journalled = journal(database_.connection(), newName, row.id, kRewriteNew, run_);
        !journalled) {
        return std::unexpected(journalled.error());
    }
    reached(ConversionStep::Reserved, row.id);
    auto sealedName = copyContainer(row, oldKeys, dataKey, *writer);
    if (!sealedName) {
        // The catalogue still names the old container, so giving up costs just the new one. The
        // reason goes back as a value, not as an error, and the caller can go on with the next
        // file.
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
        // Deleted or rewritten meanwhile: the new container is nobody's.
        removeUnfinished(database_.storageDir(), newName);
        if (auto dropped = dropRewrite(database_.connection(), newName); !dropped) {
            return std::unexpected(dropped.error());
        }
        return std::optional<std::string>();
    }
    reached(ConversionStep::Switched, row.id);
    // A reader still holding the old container keeps it, and its journal row, until a later try.
    if (ShredReplacedContainer(database_.storageDir(), row.storedName)) {
        if (auto dropped = dropRewrite(database_.connection(), row.storedName); !dropped) {
            return std::unexpected(dropped.error());
        }
    }
    reached(ConversionStep::Shredded, row.id);
    return std::optional<std::string>();
}

void FileRewriter::reached(ConversionStep step, std::int64_t id) const {
    if (observer_.step) observer_.step(step, id);
}

// Opens the name and the old container with the old keys and writes the new container under
// the data key, chunk by chunk. Returns the name sealed under the new name key.
Result<Bytes> FileRewriter::copyContainer(const RewriteRow& row, const FileKeys& oldKeys,
                                          const SecretBytes& dataKey, ContainerWriter& writer) {
    // Opened before the container is touched, so a damaged name ends the copy without reading the
    // content.
    auto name = aesGcmDecrypt(oldKeys.nameKey, fromHexPrefix(row.sealedName));
    if (!name) return fail("name damaged");
    auto oldPath = ContainerPath(database_.storageDir(), row.storedName);
    if (!oldPath) return std::unexpected(oldPath.error());
    std::int64_t clearSize = 0;
    auto copied =
        DecryptFileStream(oldKeys.containerKey, *oldPath, [&](std::span<const std::uint8_t> chunk) {
            clearSize += static_cast<std::int64_t>(chunk.size());
            return writer.append(chunk);
        });
    if (!copied) return fail("container damaged: " + copied.error().message);
    // Catches a container that decrypts without error but has the wrong length: 990 clear bytes
    // against a catalogued size of 1000 leave the file as it is. The check comes before finish(),
    // so such a copy is not completed.
    if (clearSize != row.size) {
        return fail("container holds " + std::to_string(clearSize) + " bytes, the catalogue says " +
                    std::to_string(row.size));
    }
    auto finished = writer.finish();
    if (!finished) return std::unexpected(finished.error());
    // The name key is derived from the data key, so the one boxed key stored for the file opens
    // both its name and its content.
    return aesGcmEncrypt(NameKey(dataKey), *name);
}

// False when the row changed meanwhile, or the journal row went to a clean-up.
Result<bool> FileRewriter::switchRow(const RewriteRow& row, const std::string& newName,
                                     const SecretBytes& dataKey, const Bytes& sealedName) {
    bool switched = false;
    bool changedMeanwhile = false;
    // Three ways out. Everything succeeds and switched is true; the journal row is gone, which
    // commits nothing and leaves switched false; or the row has changed, which returns an error to
    // undo the journal deletion, and changedMeanwhile keeps that error from reaching the caller.
    auto done = database_.inTransaction([&](sqlite3* conn) -> Status {
        if (auto dropped = dropRewrite(conn, newName); !dropped) return dropped;
        // Deleting the "new" row is the claim on the container. If it did not delete exactly one,
        // a clean-up came first and may have removed the container, so the catalogue must not
        // point at it. sqlite3_changes speaks of the latest change alone and has to be read before
        // the next statement.
        if (sqlite3_changes(conn) != 1) return {};
        if (auto moved = moveRow(conn, row, newName, sealedName); !moved) return moved;
        if (sqlite3_changes(conn) != 1) {
            changedMeanwhile = true;
            return fail("the row changed meanwhile");
        }
        auto level = levelOf(conn, row.id);
        if (!level) return std::unexpected(level.error());
        auto seal = SealNewRow(conn, dataKey, *level);
        if (!seal) return std::unexpected(seal.error());
        // The old key row goes after moveRow, which tests it to see that the seal is unchanged,
        // and before the insert, so the file ends with the new key alone. For a row of the
        // original format this deletes nothing.
        if (auto replaced = execute(conn, "DELETE FROM file_keys WHERE file_id = ?", row.id);
            !replaced) {
            return replaced;
        }
        if (auto keyed = InsertFileKey(conn, row.id, *seal->generation,
                                       static_cast<int>(seal->step), seal->boxedKey);
            !keyed) {
            return keyed;
        }
        // Same commit as the switch: from the moment the catalogue stops naming the old container,
        // the journal does. Split in two, a crash in between would leave a container that neither
        // mentions.
        if (auto journalled = journal(conn, row.storedName, row.id, kRewriteOld, run_);
            !journalled) {
            return journalled;
        }
        switched = true;
        return {};
    });
    if (!done && !changedMeanwhile) return std::unexpected(done.error());
    return switched;
}

Status CleanUpRewrites(KeyDatabase& database, bool alone) {
    sqlite3* conn = database.connection();
    auto rewrites = QueryRows(conn, "SELECT stored_name, state FROM file_rewrites",
                              [](const SqlStatement& row) {
                                  return Rewrite{row.text(0), row.text(1)};
                              });
    if (!rewrites) return std::unexpected(rewrites.error());
    for (const Rewrite& rewrite : *rewrites) {
        const bool written = rewrite.state == kRewriteNew;
        if (written && !alone) continue;
        auto catalogued = isCatalogued(conn, rewrite.storedName);
        if (!catalogued) return std::unexpected(catalogued.error());
        // A catalogued container is never shredded here; just its journal row goes. For a replaced
        // one the shred runs inside this condition, and if it does not go through, the journal row
        // stays for a later call.
        if (!written && !*catalogued &&
            !ShredReplacedContainer(database.storageDir(), rewrite.storedName)) {
            continue;  // a reader still holds it
        }
        // The row first, so that a run still writing finds its journal row gone.
        if (auto dropped = dropRewrite(conn, rewrite.storedName); !dropped) return dropped;
        if (written && !*catalogued) removeUnfinished(database.storageDir(), rewrite.storedName);
    }
    return {};
}

}  // namespace ark
