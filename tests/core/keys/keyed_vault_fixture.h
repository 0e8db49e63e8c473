/*
 * Builds a vault in the original format, fills it with known accounts and files, and gives tests
 * the helpers to convert it and read it back. SetUp() leaves the megakey, the master key, the file
 * ids and an open key database as state that the helpers share. convert() moves the files to level
 * keys, and logIn() or megakeySession() yields a session. openFile() takes such a session through
 * a row's stored seal to its name and container, so a test compares what the keys really open with
 * the clear data of TestFiles().
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/catalogue/sqlite_statement.h"
#include "core/container/container.h"
#include "core/container/container_writer.h"
#include "core/crypto/crypto.h"
#include "core/files/file_deletion.h"
#include "core/files/file_import.h"
#include "core/keys/file_conversion.h"
#include "core/keys/first_login.h"
#include "core/keys/key_database.h"
#include "core/keys/level_keys.h"
#include "core/keys/level_keys_setup.h"
#include "core/keys/session_opening.h"
#include "core/keys/vault_keys.h"
#include "keyed_files.h"
#include "vault_fixture.h"

namespace ark::testing {

// An account of the test vault, with its password.
struct TestAccount {
    std::string name;
    std::string password;
    std::int64_t level;
};

// The names also become test name suffixes where a suite is instantiated over the accounts, so
// they must be unique and hold only letters, digits and underscores.
inline const std::vector<TestAccount>& TestAccounts() {
    static const std::vector<TestAccount> accounts = {
        {"viewer1", "pass of one", 1},
        {"analyst5", "pass of five", 5},
        {"officer7", "pass of seven", 7},
        {"admin", "admin-pass", 10},
    };
    return accounts;
}

// A file as imported: its name, level and clear bytes.
struct TestFile {
    std::string name;
    std::int64_t level;
    std::string contents;
};

inline std::vector<TestFile> TestFiles() {
    std::string large(70000, '\0');
    // 31 and 251 share no factor, so the pattern runs through 251 values before it repeats: index
    // 1 gives 31, index 9 gives 279 % 251 = 28. At 70000 bytes the file is longer than one
    // 65536-byte chunk, so reading it back crosses a chunk boundary.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 % 251);
    return {
        {"public-notes.txt", 1, "for every level"},
        {"zero-level.txt", 0, "level zero is sealed at step one"},
        {"budget.xlsx", 5, large},
        {"empty.bin", 5, ""},
        {"operations.pdf", 7, "seven and up"},
        {"top-secret.doc", 10, "ten only"},
        {"above-ten.doc", 12, "shares step ten"},
    };
}

// The names of the test files an account at this step is entitled to.
inline std::vector<std::string> FilesUpToStep(std::optional<int> step) {
    std::vector<std::string> names;
    for (const auto& file : TestFiles()) {
        // An empty step gives no names, not even those of level 0. The comparison is on FileStep()
        // and not on the raw level, so step 10 takes in the level 12 file too.
        if (step && FileStep(file.level) <= *step) names.push_back(file.name);
    }
    return names;
}

// Shredding finishes apart from the call that asks for it, so tests wait here before they look
// whether a container is gone or still there.
inline bool WaitForTheShreds() {
    return WaitForShreds(std::chrono::steady_clock::now() + std::chrono::seconds(30));
}

// What one session opens of a row: its clear name and contents.
struct OpenedFile {
    std::string name;
    std::string contents;
    friend bool operator==(const OpenedFile&, const OpenedFile&) = default;
};

// A vault of the original format with an administrator at 10, accounts at 1, 5 and 7, and files
// at every level of TestFiles(); helpers to convert it and to open its rows as a session would.
class KeyedVaultFixture : public VaultFixture {
  protected:
    // The order counts: the administrator comes first, its megakey recovers the master key, and
    // the master key is needed to add accounts and import files. The key database is opened last,
    // on a filled catalogue. A failed ASSERT here or in importFile() makes GoogleTest skip the
    // test body.
    void SetUp() override {
        VaultFixture::SetUp();
        auto handedOut = db().SetupFirstAdminWithMegakey("admin", "admin-pass");
        ASSERT_TRUE(handedOut) << handedOut.error().message;
        megakey = std::move(*handedOut);
        auto recovered = db().RecoverWithMegakey(megakey);
        ASSERT_TRUE(recovered) << recovered.error().message;
        // Copied out, because the recovered session is a local of this function while tests need
        // the key throughout.
        masterKey = *(*recovered)->masterKey();
        for (const TestAccount& account : TestAccounts()) {
            // The first setup has already made this account.
            if (account.name == "admin") continue;
            ASSERT_TRUE(db().AddUser(account.name, account.password, "user", account.level,
                                     *MasterKeyOnly(masterKey)));
        }
        for (const TestFile& file : TestFiles()) importFile(file);
        auto opened = KeyDatabase::open(storageDir());
        ASSERT_TRUE(opened) << opened.error().message;
        keyDatabase = std::move(*opened);
    }

    void importFile(const TestFile& file) {
        const auto source = dir.path() / file.name;
        std::ofstream(source, std::ios::binary) << file.contents;
        auto imported = ImportFile(db(), *MasterKeyOnly(masterKey), source, file.level);
        ASSERT_TRUE(imported) << imported.error().message;
        ids[file.name] = imported->id;
    }

    [[nodiscard]] SecretBytes megakeyDigest() const { return HashMegakey(megakey); }

    // Opens a new session at each call, from the database as it then stands, so a test can change
    // a table and call it again. After a recorded failure the result is null.
    VaultKeys::Snapshot megakeySession() {
        auto session = OpenMegakeySession(keyDatabase->connection(), megakeyDigest(), masterKey);
        EXPECT_TRUE(session) << session.error().message;
        return session ? *session : nullptr;
    }

    // Setup, every file, the end: a whole conversion run by the Megakey.
    ConversionReport convert(const ConversionObserver& observer = {}) {
        // A vault that is already set up gives false and not an error, so only a real failure is
        // recorded here.
        auto setUp = SetUpLevelKeys(*keyDatabase, megakeyDigest());
        EXPECT_TRUE(setUp) << setUp.error().message;
        auto report = ConvertFiles(*keyDatabase, *megakeySession(), {}, observer);
        EXPECT_TRUE(report) << report.error().message;
        return report ? *report : ConversionReport{};
    }

    StoredAccount storedAccount(std::string_view name) {
        auto account = ReadStoredAccount(keyDatabase->connection(), name);
        // Two things can go wrong: the read itself, and a name with no account. Both are recorded,
        // and the caller gets an empty account.
        EXPECT_TRUE(account && account->has_value()) << name;
        return account && account->has_value() ? **account : StoredAccount{};
    }

    SecretBytes passwordKey(const StoredAccount& account, std::string_view password) {
        auto key = DeriveKey(password, account.salt);
        EXPECT_TRUE(key) << key.error().message;
        return key ? *key : SecretBytes{};
    }

    // Hands the error back instead of recording it, so that tests can check a refused password. It
    // does not run the first-login conversion: a waiting account stays waiting.
    Result<VaultKeys::Snapshot> logIn(std::string_view name, std::string_view password) {
        const StoredAccount account = storedAccount(name);
        return UnlockStoredAccount(keyDatabase->connection(), account,
                                   passwordKey(account, password));
    }

    // The session of an account converted at its first login.
    VaultKeys::Snapshot keyedSession(const std::string& name, const std::string& password) {
        // Needs a vault whose files are all keyed; before that the conversion returns the account
        // unchanged and the session would still hold the master key.
        const StoredAccount waiting = storedAccount(name);
        EXPECT_TRUE(ConvertAtFirstLogin(keyDatabase->connection(), waiting,
                                        passwordKey(waiting, password), masterKey, keyEvents));
        // logIn() reads the account again, since the conversion has replaced its wrapped key.
        auto session = logIn(name, password);
        EXPECT_TRUE(session) << session.error().message;
        return session ? *session : nullptr;
    }

    std::int64_t addKeyedFile(const std::string& name, std::int64_t level,
                              const std::string& contents) {
        // The new row is entered neither in ids nor in TestFiles(), so openedExactly() passes over
        // it.
        return AddKeyedFile(*keyDatabase, *megakeySession(), name, level, contents);
    }

    // The row's seal as stored: the original format when it has no file_keys row.
    FileSeal sealOf(std::int64_t id) {
        const Rows rows =
            query("SELECT generation, step, sealed_key FROM file_keys WHERE file_id = ?",
                  {std::to_string(id)});
        // The empty seal has no generation, which is how keysFor() is told of a row in the
        // original format.
        if (rows.empty()) return {};
        return FileSeal{std::stoll(rows[0][0]), std::stoll(rows[0][1]), fromHexPrefix(rows[0][2])};
    }

    std::optional<OpenedFile> openFile(const VaultKeys& keys, std::int64_t id) {
        const Rows rows = query("SELECT original_name, stored_name FROM files WHERE id = ?",
                                {std::to_string(id)});
        if (rows.empty()) return std::nullopt;
        // The seal decides which keys apply. A session not entitled to the row ends here, before
        // the name or the container is touched.
        auto fileKeys = keys.keysFor(sealOf(id));
        if (!fileKeys) return std::nullopt;
        auto name = aesGcmDecrypt(fileKeys->nameKey, fromHexPrefix(rows[0][0]));
        if (!name) return std::nullopt;
        OpenedFile opened{std::string(name->begin(), name->end()), {}};
        auto read = DecryptFileStream(fileKeys->containerKey, storageDir() / rows[0][1],
                                      [&](std::span<const std::uint8_t> chunk) {
                                          opened.contents.append(chunk.begin(), chunk.end());
                                          return Status{};
                                      });
        // A container that fails part way gives nothing, although earlier chunks were already
        // appended.
        if (!read) return std::nullopt;
        return opened;
    }

    // The names of the files the session opens byte-exact, and of those it opens wrong.
    std::vector<std::string> openedExactly(const VaultKeys& keys) {
        std::vector<std::string> names;
        for (const TestFile& file : TestFiles()) {
            const auto opened = openFile(keys, ids.at(file.name));
            // A file that does not open is left out without a failure; callers compare the
            // returned list, which keeps the order of TestFiles(), with the one they expect.
            if (!opened) continue;
            EXPECT_EQ(opened->name, file.name);
            EXPECT_EQ(opened->contents, file.contents) << file.name;
            names.push_back(file.name);
        }
        return names;
    }

    std::vector<std::string> allFileNames() const {
        std::vector<std::string> names;
        for (const TestFile& file : TestFiles()) names.push_back(file.name);
        return names;
    }

    SecretBytes megakey;
    SecretBytes masterKey;
    std::unique_ptr<KeyDatabase> keyDatabase;
    std::map<std::string, std::int64_t> ids;
    KeyEvents keyEvents;  // what the key changes called directly would have audited
};

}  // namespace ark::testing
