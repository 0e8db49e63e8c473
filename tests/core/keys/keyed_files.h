/*
 * Puts a single encrypted file into a keyed vault for tests. One data key ties the parts together:
 * it encrypts the container, the name key that comes with it seals the name, and it is itself
 * boxed for the file's level beside the row. Failures are recorded with EXPECT, since a function
 * that returns a value cannot use ASSERT.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/catalogue/sqlite_statement.h"
#include "core/container/container_writer.h"
#include "core/crypto/crypto.h"
#include "core/keys/key_database.h"
#include "core/keys/key_tables.h"
#include "core/keys/new_file_keys.h"

namespace ark::testing {

// A file added to a keyed vault as an import does: its container under a fresh data key, then
// the row and its boxed key in one transaction. Returns the row's id.
inline std::int64_t AddKeyedFile(KeyDatabase& database, const VaultKeys& keys,
                                 const std::string& name, std::int64_t level,
                                 const std::string& contents) {
    auto rowKeys = KeysForNewRow(database.connection(), keys);
    EXPECT_TRUE(rowKeys && rowKeys->keyed);
    // 0 stands for failure; SQLite's automatic row ids start at 1.
    if (!rowKeys) return 0;
    auto writer = ContainerWriter::create(rowKeys->containerKey, database.storageDir());
    EXPECT_TRUE(writer);
    if (!writer) return 0;
    EXPECT_TRUE(
        writer->append({reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size()}));
    auto container = writer->finish();
    EXPECT_TRUE(container);
    if (!container) return 0;
    auto sealedName = aesGcmEncrypt(
        rowKeys->nameKey, {reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
    EXPECT_TRUE(sealedName);
    std::int64_t id = 0;
    auto added = database.inTransaction([&](sqlite3* conn) -> Status {
        // Sealed inside the transaction, so the generation it is boxed to is still the current one
        // when the row is stored.
        auto seal = SealNewRow(conn, rowKeys->containerKey, level);
        if (!seal) return std::unexpected(seal.error());
        if (auto inserted = execute(conn,
                                    "INSERT INTO files (original_name, stored_name, file_size, "
                                    "min_access_level) VALUES (?, ?, ?, ?)",
                                    toHex(*sealedName), container->path.filename().string(),
                                    static_cast<std::int64_t>(contents.size()), level);
            !inserted) {
            return inserted;
        }
        // Has to be read before InsertFileKey, whose own insert on this connection could change
        // the value.
        id = sqlite3_last_insert_rowid(conn);
        return InsertFileKey(conn, id, *seal->generation, static_cast<int>(seal->step),
                             seal->boxedKey);
    });
    EXPECT_TRUE(added) << added.error().message;
    return id;
}

}  // namespace ark::testing
