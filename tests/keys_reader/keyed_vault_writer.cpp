/*
 * Converts a copied storage folder from format 1 to level keys, then changes its accounts and
 * files by writing the database rows and containers directly. Convert comes first: it recovers the
 * master key through the Megakey and sets the audit key, the Megakey's public key and the first
 * top key, which the other methods use. Deleting, lowering or resetting an account first removes
 * its old rows and then ends in NewGeneration, which draws a new top key, grants it to the
 * remaining accounts and links back to the previous generation. Files have their own data keys,
 * boxed to a step of the newest generation.
 */
#include "keyed_vault_writer.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <fstream>

#include "box.h"
#include "container.h"
#include "levels.h"

namespace level_reader::test_vault {
namespace {

namespace fs = std::filesystem;

// The tables of section 8.1, as InitDB will run them.
constexpr const char* kKeyedSchema =
    "CREATE TABLE IF NOT EXISTS key_generations (generation INTEGER PRIMARY KEY, reason TEXT NOT "
    "NULL, made_at_step INTEGER NOT NULL, created_at DATETIME DEFAULT CURRENT_TIMESTAMP);"
    "CREATE TABLE IF NOT EXISTS level_public_keys (generation INTEGER NOT NULL, step INTEGER NOT "
    "NULL CHECK (step BETWEEN 1 AND 10), public_key TEXT NOT NULL, PRIMARY KEY (generation, "
    "step));"
    "CREATE TABLE IF NOT EXISTS account_keys (username TEXT PRIMARY KEY, public_key TEXT NOT "
    "NULL);"
    "CREATE TABLE IF NOT EXISTS key_grants (generation INTEGER NOT NULL, kind TEXT NOT NULL CHECK "
    "(kind IN ('account', 'pending', 'megakey')), username TEXT NOT NULL, step INTEGER CHECK "
    "(step IS NULL OR step BETWEEN 1 AND 10), sealed TEXT NOT NULL, PRIMARY KEY (generation, "
    "kind, username));"
    "CREATE TABLE IF NOT EXISTS key_links (generation INTEGER NOT NULL, step INTEGER NOT NULL "
    "CHECK (step BETWEEN 1 AND 10), sealed TEXT NOT NULL, PRIMARY KEY (generation, step));"
    "CREATE TABLE IF NOT EXISTS file_keys (file_id INTEGER PRIMARY KEY, generation INTEGER NOT "
    "NULL, step INTEGER NOT NULL CHECK (step BETWEEN 1 AND 10), sealed_key TEXT NOT NULL);";

// A failure of RAND_bytes is recorded as a failure of the running test, but the buffer is still
// returned.
Bytes Random(std::size_t size) {
    Bytes bytes(size);
    EXPECT_EQ(RAND_bytes(bytes.data(), static_cast<int>(size)), 1);
    return bytes;
}

// Draws a new key and nonce for each box, so two boxes of the same message to the same recipient
// differ.
Outcome<Bytes> Box(ByteView recipient, ByteView message, ByteView aad) {
    return BoxWith(Random(kKeySize), Random(kNonceSize), recipient, message, aad);
}

// The nonce is new at each call because one key can seal several messages, as the pending key does
// for each waiting account.
Bytes Seal(ByteView key, ByteView message, ByteView aad) {
    return SealWithNonce(key, Random(kNonceSize), message, aad);
}

Bytes AsBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

}  // namespace

// For statements whose rows do not matter. It still runs the statement to its end and passes on
// the error.
Outcome<void> KeyedVaultWriter::Run(const std::string& sql, const std::vector<Value>& values) {
    auto rows = Rows(sql, values);
    if (!rows) return std::unexpected(rows.error());
    return {};
}

// Binds values in order to ?1, ?2 and so on, and collects all rows before it returns, so callers
// may change a table while going through its rows. Only the first statement in sql is run, because
// sqlite3_prepare_v2 compiles no more than one.
Outcome<std::vector<std::vector<KeyedVaultWriter::Value>>> KeyedVaultWriter::Rows(
    const std::string& sql, const std::vector<Value>& values) {
    sqlite3_stmt* stmt = nullptr;
    // After a failed prepare stmt is null, so there is nothing to finalize on this path.
    if (sqlite3_prepare_v2(conn_.get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        return std::unexpected(sql + ": " + sqlite3_errmsg(conn_.get()));
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int index = static_cast<int>(i + 1);
        // A nullptr value matches neither branch and is left unbound, which SQLite treats as NULL.
        if (const auto* number = std::get_if<std::int64_t>(&values[i])) {
            sqlite3_bind_int64(stmt, index, *number);
        } else if (const auto* text = std::get_if<std::string>(&values[i])) {
            sqlite3_bind_text(stmt, index, text->c_str(), -1, SQLITE_TRANSIENT);
        }
    }
    std::vector<std::vector<Value>> rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        auto& row = rows.emplace_back();
        for (int column = 0; column < sqlite3_column_count(stmt); ++column) {
            // The column's type picks the alternative of Value, and callers take it out with
            // std::get, which throws on a different one. Everything but NULL and integers is read
            // as text, copied into the row before the next step makes SQLite's pointer invalid.
            switch (sqlite3_column_type(stmt, column)) {
                case SQLITE_NULL:
                    row.emplace_back(nullptr);
                    break;
                case SQLITE_INTEGER:
                    row.emplace_back(sqlite3_column_int64(stmt, column));
                    break;
                default:
                    row.emplace_back(
                        reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)));
            }
        }
    }
    sqlite3_finalize(stmt);
    // Any result but SQLITE_DONE means the statement stopped early, so the rows read so far are
    // dropped. The statement is finalized before this check, so both paths release it.
    if (rc != SQLITE_DONE) return std::unexpected(sql + ": " + sqlite3_errmsg(conn_.get()));
    return rows;
}

// Only the top key of each generation is kept, and the key of a step is derived from it on demand.
// A generation that was never made throws from at().
Bytes KeyedVaultWriter::Key(std::uint64_t generation, int step) const {
    return LevelKeyBelow(topKeys_.at(generation), kTopStep, step);
}

Outcome<KeyedVaultWriter> KeyedVaultWriter::Convert(const fs::path& storage, ByteView megakey) {
    sqlite3* conn = nullptr;
    const int rc = sqlite3_open((storage / "vault_metadata.db").c_str(), &conn);
    // The writer takes the connection before rc is checked, because sqlite3_open can return a
    // handle even when it fails, and that handle has to be closed too.
    KeyedVaultWriter writer(storage, conn);
    if (rc != SQLITE_OK) return std::unexpected("cannot open the copy's database");
    // sqlite3_exec runs all the statements of the schema, which Rows could not.
    if (sqlite3_exec(conn, kKeyedSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return std::unexpected(sqlite3_errmsg(conn));
    }
    auto wrapped = writer.Rows("SELECT value FROM config WHERE key = 'megakey_wrapped_master'");
    if (!wrapped || wrapped->size() != 1) return std::unexpected("no Megakey wrapping");
    const Bytes digest = Sha256(megakey);
    // The master key is wrapped under the hash of the Megakey, and a failure to open it is how a
    // wrong Megakey is noticed.
    auto masterKey = Open(
        digest, FromHex(std::get<std::string>(wrapped->front().front())).value_or(Bytes{}), {});
    if (!masterKey) return std::unexpected("not this vault's Megakey");
    // These three must be set before NewGeneration, which boxes the top key together with the
    // audit key to the Megakey's public key.
    writer.masterKey_ = *masterKey;
    writer.auditKey_ = AuditChainKey(*masterKey);
    writer.megakeyPublic_ = X25519Public(MegakeyPrivateKey(digest));

    auto done = writer.Run("INSERT INTO config (key, value) VALUES ('megakey_public_key', ?1)",
                           {ToHex(writer.megakeyPublic_)});
    // No account has a public key yet, so this first generation gets its level public keys and the
    // Megakey's grant only. The accounts get pending grants below instead.
    if (done) done = writer.NewGeneration("conversion", kTopStep);
    auto accounts = writer.Rows("SELECT username, access_level FROM users");
    if (!done || !accounts) return std::unexpected(!done ? done.error() : accounts.error());
    // Derived from the master key, which each account can still unwrap until its first login, so
    // no account's password is needed here.
    const Bytes pendingKey = PendingKey(writer.masterKey_);
    for (const auto& account : *accounts) {
        const auto& username = std::get<std::string>(account[0]);
        const auto step = AccountStep(std::get<std::int64_t>(account[1]));
        // An account without a step gets no pending grant, so its first login finds nothing to
        // turn into an account grant.
        if (!step) continue;
        done = writer.Run(
            "INSERT INTO key_grants (generation, kind, username, step, sealed) VALUES (1, "
            "'pending', ?1, ?2, ?3)",
            {username, std::int64_t{*step},
             ToHex(Seal(pendingKey, writer.Key(1, *step), PendingGrantAad(username, 1, *step)))});
        if (!done) return std::unexpected(done.error());
    }
    done = writer.ConvertFiles();
    // Written last, so a conversion that fails on the way does not mark the vault as keyed.
    if (done) done = writer.Run("INSERT INTO config (key, value) VALUES ('level_keys', 'keyed')");
    if (!done) return std::unexpected(done.error());
    return writer;
}

Outcome<void> KeyedVaultWriter::NewGeneration(const std::string& reason, int actorStep) {
    // Generations count up from 1. The new top key is random and not derived from the previous
    // one, so holding an old key does not lead to the new one.
    const std::uint64_t generation = topKeys_.empty() ? 1 : Newest() + 1;
    topKeys_[generation] = Random(kKeySize);
    const auto gen = static_cast<std::int64_t>(generation);
    auto done =
        Run("INSERT INTO key_generations (generation, reason, made_at_step) VALUES (?1, ?2, ?3)",
            {gen, reason, std::int64_t{actorStep}});
    // The public keys of all ten steps are stored, so sealing a file key for a step does not need
    // that step's secret key.
    for (int step = 1; done && step <= kTopStep; ++step) {
        done = Run(
            "INSERT INTO level_public_keys (generation, step, public_key) VALUES (?1, ?2, ?3)",
            {gen, std::int64_t{step}, ToHex(X25519Public(LevelPrivateKey(Key(generation, step))))});
    }
    auto megakeyGrant = Box(megakeyPublic_, Concat({topKeys_[generation], auditKey_}),
                            GrantAad(generation, kTopStep));
    if (done && megakeyGrant) {
        done =
            Run("INSERT INTO key_grants (generation, kind, username, step, sealed) VALUES (?1, "
                "'megakey', '', 10, ?2)",
                {gen, ToHex(*megakeyGrant)});
    }
    // The join leaves out accounts that have not logged in since the conversion, as there is no
    // public key to seal to. They keep only the pending grant of generation 1.
    auto accounts = Rows(
        "SELECT u.username, u.access_level, k.public_key FROM users u JOIN account_keys k ON "
        "k.username = u.username");
    if (!done || !megakeyGrant || !accounts) return std::unexpected("generation: cannot write");
    for (const auto& account : *accounts) {
        const auto& username = std::get<std::string>(account[0]);
        const auto step = AccountStep(std::get<std::int64_t>(account[1]));
        // The payload is the level key followed by the audit key, or the audit key alone for an
        // account without a step. In that case the grant is bound to step 0 and its step column is
        // NULL.
        const Bytes payload = step ? Concat({Key(generation, *step), auditKey_}) : auditKey_;
        auto grant = Box(FromHex(std::get<std::string>(account[2])).value_or(Bytes{}), payload,
                         GrantAad(generation, step.value_or(0)));
        if (!grant) return std::unexpected(grant.error());
        done =
            Run("INSERT INTO key_grants (generation, kind, username, step, sealed) VALUES (?1, "
                "'account', ?2, ?3, ?4)",
                {gen, username, step ? Value{std::int64_t{*step}} : Value{nullptr}, ToHex(*grant)});
        if (!done) return done;
    }
    // Each link seals the previous generation's key of a step under the new key of the same step,
    // so it leads only backwards and never to a higher step. With actorStep 10, generation 3 gets
    // ten links, and a holder of step 5 goes from 3 to 2 to 1 at step 5. Steps above actorStep get
    // no link.
    for (int step = 1; generation > 1 && step <= actorStep; ++step) {
        done = Run("INSERT INTO key_links (generation, step, sealed) VALUES (?1, ?2, ?3)",
                   {gen, std::int64_t{step},
                    ToHex(Seal(Key(generation, step), Key(generation - 1, step),
                               LinkAad(generation, step)))});
        if (!done) return done;
    }
    return {};
}

// Writes the base nonce, then for each chunk a length of four bytes and the sealed chunk. Empty
// contents give a container of the base nonce alone.
Outcome<std::string> KeyedVaultWriter::WriteContainer(ByteView key, ByteView clear) {
    const Bytes baseNonce = Random(kNonceSize);
    Bytes container = baseNonce;
    for (std::size_t offset = 0, index = 0; offset < clear.size();
         offset += kMaxClearChunk, ++index) {
        const ByteView chunk =
            clear.subspan(offset, std::min(kMaxClearChunk, clear.size() - offset));
        // Each chunk's nonce comes from the base nonce and the chunk's index, so a reader can
        // compute it again. That is why the nonce at the front of the sealed chunk is cut off and
        // not counted in the length.
        const Bytes sealed = SealWithNonce(key, ChunkNonce(baseNonce, index), chunk, {});
        const std::size_t length = sealed.size() - kNonceSize;
        // Highest byte first: a length of 65552 (0x10010) is written as 00 01 00 10.
        for (int shift = 24; shift >= 0; shift -= 8) {
            container.push_back(static_cast<std::uint8_t>(length >> shift));
        }
        container.insert(container.end(), sealed.begin() + kNonceSize, sealed.end());
    }
    // The counter gives each container of this writer its own name, for example enc_93.dat for a
    // count of 3.
    const std::string name = "enc_9" + std::to_string(++containers_) + ".dat";
    std::ofstream(storage_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(container.data()),
               static_cast<std::streamsize>(container.size()));
    return name;
}

// Opens each file's name and contents with the master key and seals them again under a new data
// key. Generation 1 must exist by now, since the data key is boxed to the newest generation.
Outcome<void> KeyedVaultWriter::ConvertFiles() {
    auto files = Rows("SELECT id, original_name, stored_name, file_size FROM files ORDER BY id");
    if (!files) return std::unexpected(files.error());
    for (const auto& file : *files) {
        const auto& oldName = std::get<std::string>(file[2]);
        auto name = Open(masterKey_, FromHex(std::get<std::string>(file[1])).value_or(Bytes{}), {});
        auto clear = OpenContainer(masterKey_, storage_ / oldName, std::get<std::int64_t>(file[3]));
        if (!name || !clear) return std::unexpected("cannot read " + oldName);
        const Bytes dataKey = Random(kKeySize);
        auto newName = WriteContainer(dataKey, *clear);
        auto level = Rows("SELECT min_access_level FROM files WHERE id = ?1", {file[0]});
        if (!newName || !level) return std::unexpected("cannot convert " + oldName);
        const int step = FileStep(std::get<std::int64_t>(level->front().front()));
        auto box = Box(X25519Public(LevelPrivateKey(Key(Newest(), step))), dataKey,
                       FileKeyAad(Newest(), step));
        if (!box) return std::unexpected(box.error());
        auto done = Run("UPDATE files SET stored_name = ?1, original_name = ?2 WHERE id = ?3",
                        {*newName, ToHex(Seal(NameKey(dataKey), *name, {})), file[0]});
        if (done) {
            done = Run(
                "INSERT INTO file_keys (file_id, generation, step, sealed_key) VALUES (?1, ?2, ?3, "
                "?4)",
                {file[0], static_cast<std::int64_t>(Newest()), std::int64_t{step}, ToHex(*box)});
        }
        if (!done) return done;
        // Removed only once the rows point to the new container, so a failure before this leaves
        // the old file in place.
        fs::remove(storage_ / oldName);
    }
    return {};
}

// Replaces the master key in the account's wrapping by a new account key, then turns its pending
// grants into grants sealed to that key. The master key is unwrapped first, as it is needed to
// open them.
Outcome<void> KeyedVaultWriter::FirstLogin(const std::string& username,
                                           const std::string& password) {
    auto account = Rows("SELECT salt, wrapped_key FROM users WHERE username = ?1", {username});
    if (!account || account->size() != 1) return std::unexpected("no account " + username);
    const Bytes passwordKey = PasswordKey(
        password, FromHex(std::get<std::string>(account->front()[0])).value_or(Bytes{}));
    auto masterKey = Open(
        passwordKey, FromHex(std::get<std::string>(account->front()[1])).value_or(Bytes{}), {});
    if (!masterKey) return std::unexpected("wrong password");
    const Bytes accountKey = Random(kKeySize);
    const Bytes accountPublic = X25519Public(accountKey);
    auto done = Run("UPDATE users SET wrapped_key = ?1 WHERE username = ?2",
                    {ToHex(Seal(passwordKey, accountKey, AccountKeyAad(username))), username});
    if (done) {
        done = Run("INSERT INTO account_keys (username, public_key) VALUES (?1, ?2)",
                   {username, ToHex(accountPublic)});
    }
    auto pending = Rows(
        "SELECT generation, step, sealed FROM key_grants WHERE kind = 'pending' AND username = ?1",
        {username});
    if (!done || !pending) return std::unexpected("first login: cannot write");
    for (const auto& grant : *pending) {
        const auto generation = static_cast<std::uint64_t>(std::get<std::int64_t>(grant[0]));
        const int step = static_cast<int>(std::get<std::int64_t>(grant[1]));
        // The username, generation and step are part of what was sealed, so a pending grant moved
        // to another row does not open.
        auto key =
            Open(PendingKey(*masterKey), FromHex(std::get<std::string>(grant[2])).value_or(Bytes{}),
                 PendingGrantAad(username, generation, step));
        auto box = key ? Box(accountPublic, Concat({*key, AuditChainKey(*masterKey)}),
                             GrantAad(generation, step))
                       : std::unexpected(key.error());
        if (!box) return std::unexpected("pending grant: " + box.error());
        done =
            Run("INSERT INTO key_grants (generation, kind, username, step, sealed) VALUES (?1, "
                "'account', ?2, ?3, ?4)",
                {grant[0], username, grant[1], ToHex(*box)});
        if (!done) return done;
    }
    // The pending grants go only after the account grants are written. Left in place, they would
    // still open for anyone who holds the master key.
    return Run("DELETE FROM key_grants WHERE kind = 'pending' AND username = ?1", {username});
}

// The account's rows must be gone before the new generation is made, because that grants a key to
// each account it still finds.
Outcome<void> KeyedVaultWriter::DeleteAccount(const std::string& username, int actorStep) {
    auto done = Run("DELETE FROM users WHERE username = ?1", {username});
    if (done) done = Run("DELETE FROM account_keys WHERE username = ?1", {username});
    if (done) done = Run("DELETE FROM key_grants WHERE username = ?1", {username});
    if (!done) return done;
    return NewGeneration("delete " + username, actorStep);
}

// The new level is stored first, so that the new generation grants the lowered step. All older
// grants are deleted, as they hold higher keys; older files are then reached through the links. An
// account still waiting would be left without any grant.
Outcome<void> KeyedVaultWriter::LowerAccount(const std::string& username, std::int64_t level,
                                             int actorStep) {
    auto done = Run("UPDATE users SET access_level = ?1 WHERE username = ?2", {level, username});
    if (done) done = Run("DELETE FROM key_grants WHERE username = ?1", {username});
    if (!done) return done;
    return NewGeneration("lower " + username, actorStep);
}

// Nothing of the old password or account key is needed: salt, wrapping and public key are all
// replaced. The old grants are sealed to the former public key, so they are deleted and the new
// generation makes one for the new key.
Outcome<void> KeyedVaultWriter::ResetPassword(const std::string& username,
                                              const std::string& password, int actorStep) {
    const Bytes salt = Random(16);
    const Bytes accountKey = Random(kKeySize);
    const Bytes wrapping = Seal(PasswordKey(password, salt), accountKey, AccountKeyAad(username));
    auto done = Run("UPDATE users SET salt = ?1, wrapped_key = ?2 WHERE username = ?3",
                    {ToHex(salt), ToHex(wrapping), username});
    if (done) {
        // REPLACE covers both cases: an account that has logged in already has a row here, a
        // waiting one has none.
        done = Run("INSERT OR REPLACE INTO account_keys (username, public_key) VALUES (?1, ?2)",
                   {username, ToHex(X25519Public(accountKey))});
    }
    if (done) done = Run("DELETE FROM key_grants WHERE username = ?1", {username});
    if (!done) return done;
    return NewGeneration("reset " + username, actorStep);
}

Outcome<std::int64_t> KeyedVaultWriter::AddFile(const std::string& name,
                                                const std::string& contents, std::int64_t level) {
    const Bytes dataKey = Random(kKeySize);
    auto stored = WriteContainer(dataKey, AsBytes(contents));
    const int step = FileStep(level);
    // Sealed for the newest generation only, so a holder who was left out of it cannot open the
    // file, whatever step it had before.
    auto box = Box(X25519Public(LevelPrivateKey(Key(Newest(), step))), dataKey,
                   FileKeyAad(Newest(), step));
    if (!stored || !box) return std::unexpected("cannot seal " + name);
    auto done = Run(
        "INSERT INTO files (original_name, stored_name, file_size, min_access_level) VALUES (?1, "
        "?2, ?3, ?4)",
        {ToHex(Seal(NameKey(dataKey), AsBytes(name), {})), *stored,
         static_cast<std::int64_t>(contents.size()), level});
    // Read before the next INSERT, which would set a row id of its own. If the INSERT into files
    // failed, this value is not used, since the error is returned below.
    const std::int64_t id = sqlite3_last_insert_rowid(conn_.get());
    if (done) {
        done = Run(
            "INSERT INTO file_keys (file_id, generation, step, sealed_key) VALUES (?1, ?2, ?3, ?4)",
            {id, static_cast<std::int64_t>(Newest()), std::int64_t{step}, ToHex(*box)});
    }
    if (!done) return std::unexpected(done.error());
    return id;
}

}  // namespace level_reader::test_vault
