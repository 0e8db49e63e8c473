#pragma once

// A row of the attackers' table: who, with which copy of the folder, reading how, and what must
// and must not open (files by name), with the highest step of each generation it may reach.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>

#include "level_reader.h"
#include "vault_copies.h"

namespace level_reader::test_vault {

struct AttackerRow {
    const char* name = "";
    std::function<Holder(const VaultCopies&)> who = {};
    const char* copy = "";
    Rows rows = Rows::Attacker;
    int format = 2;  // of every row of the copy
    std::set<std::string> mustOpen = {};
    std::set<std::string> mustNotOpen = {};
    std::map<std::uint64_t, int> reachedSteps = {};
    bool holdsMasterKey = false;  // format 1's key, which a waiting account still holds
    bool unlocks = true;
    std::size_t refusedKeys = 0;  // grants or links of the holder's that do not open
};

inline void PrintTo(Lock lock, std::ostream* out) {
    static constexpr const char* kNames[] = {"None",       "NoKey",       "KeyDamaged",
                                             "BoxRefused", "NameRefused", "ContainerRefused"};
    *out << kNames[static_cast<int>(lock)];
}

inline void PrintTo(const AttackerRow& row, std::ostream* out) {
    *out << row.name;
}

inline std::function<Holder(const VaultCopies&)> PasswordOf(const char* username,
                                                            const char* password) {
    return [=](const VaultCopies&) { return Holder{Password{username, password}}; };
}

inline Holder TheMegakey(const VaultCopies& vault) {
    return Megakey{vault.Megakey()};
}

// Reads the row's copy as the row's holder; every row shown is named in the row, opened names
// and contents are byte-exact, shut rows give nothing away.
inline void ExpectAttackerRow(const VaultCopies& vault, const AttackerRow& row) {
    auto reading = ReadVault(vault.Copy(row.copy), row.who(vault), row.rows);
    ASSERT_TRUE(reading) << reading.error();
    EXPECT_EQ(reading->unlockFailure.empty(), row.unlocks) << reading->unlockFailure;
    EXPECT_EQ(reading->holdsAuditKey, row.unlocks);
    EXPECT_EQ(reading->holdsMasterKey, row.holdsMasterKey);
    EXPECT_EQ(reading->reachedSteps, row.reachedSteps);
    EXPECT_EQ(reading->refusedKeys.size(), row.refusedKeys)
        << (reading->refusedKeys.empty() ? "" : reading->refusedKeys.front());

    std::set<std::string> opened;
    std::set<std::string> shut;
    for (const RowReading& file : reading->rows) {
        const StoredFile* stored = vault.FileOf(file.id);
        ASSERT_NE(stored, nullptr) << "a row the vault never had: " << file.id;
        EXPECT_EQ(file.level, stored->level);
        EXPECT_EQ(file.format, row.format) << stored->name;
        if (file.Opened()) {
            opened.insert(stored->name);
            EXPECT_EQ(file.name, stored->name);
            EXPECT_TRUE(file.contents == Bytes(stored->contents.begin(), stored->contents.end()))
                << stored->name << ": " << file.contents.size() << " bytes opened";
        } else {
            shut.insert(stored->name);
            EXPECT_TRUE(file.name.empty() && file.contents.empty()) << stored->name;
        }
    }
    EXPECT_EQ(opened, row.mustOpen);
    EXPECT_EQ(shut, row.mustNotOpen);
}

}  // namespace level_reader::test_vault
