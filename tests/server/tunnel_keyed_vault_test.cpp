/*
 * Runs logins, transfers and account changes over the tunnel on a vault with level keys, and
 * checks the key tables as well as the replies. The fixture builds the vault with accounts of
 * levels 5, 7 and 10 and files of levels 1 to 10, converts the files and hands the server the keys
 * recovered with the Megakey. The tests then follow the keys through their changes: a first login
 * makes a key pair, deletions and resets start a new generation, files are re-sealed and owed
 * links are made up later. Sessions opened before such a change must go on working after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "core/audit/audit_verify.h"
#include "core/files/file_deletion.h"
#include "core/files/file_import.h"
#include "core/keys/file_conversion.h"
#include "core/keys/file_reseal.h"
#include "core/keys/key_database.h"
#include "core/keys/level_keys_setup.h"
#include "protocol/base64.h"
#include "server/owed_work_passes.h"
#include "tunnel_fixture.h"

namespace ark::testing {
namespace {

// The tunnel of a server unlocked with the Megakey on a vault whose levels are held by keys.
class TunnelKeyedVault : public TunnelFixture {
  protected:
    // Accounts and files are made first, with the original keys; then the level keys are set up
    // and the files converted. The checks are EXPECT throughout, since GoogleTest's ASSERT macros
    // return without a value and cannot be used in a function that returns one. A null snapshot
    // reports a set-up that failed.
    VaultKeys::Snapshot serverKeys() override {
        auto handedOut = db().SetupFirstAdminWithMegakey("chief", "chief pass");
        EXPECT_TRUE(handedOut);
        if (!handedOut) return nullptr;
        auto original = db().RecoverWithMegakey(*handedOut);
        EXPECT_TRUE(original);
        EXPECT_TRUE(db().AddUser("analyst", "five pass", "viewer", 5, **original));
        EXPECT_TRUE(db().AddUser("officer", "seven pass", "admin", 7, **original));
        // One file at each level where the accounts differ: analyst at 5 sees two of them, officer
        // at 7 three and chief at 10 all four.
        for (const auto& [name, level] : std::vector<std::pair<std::string, std::int64_t>>{
                 {"notice.txt", 1}, {"report.pdf", 5}, {"plans.odt", 7}, {"top.bin", 10}}) {
            const auto source = dir.path() / name;
            std::ofstream(source, std::ios::binary) << contentOf(name);
            auto imported = ImportFile(db(), **original, source, level);
            EXPECT_TRUE(imported);
            // Kept by name, so that the tests can ask for a file without knowing its id.
            if (imported) ids[name] = imported->id;
        }
        auto keyDatabase = KeyDatabase::open(storageDir());
        EXPECT_TRUE(keyDatabase);
        EXPECT_TRUE(SetUpLevelKeys(**keyDatabase, HashMegakey(*handedOut)));
        // Recovered a second time, because the first snapshot dates from before the level keys
        // were set up. The conversion and the server both use this one.
        auto megakeyKeys = db().RecoverWithMegakey(*handedOut);
        EXPECT_TRUE(megakeyKeys);
        auto converted = ConvertFiles(**keyDatabase, **megakeyKeys, {});
        EXPECT_TRUE(converted && converted->finished);
        // Waits up to 30 seconds for the shredding to end, so that the tests do not start beside
        // work of the set-up.
        EXPECT_TRUE(WaitForShreds(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
        return megakeyKeys ? *megakeyKeys : nullptr;
    }

    // The name is part of the content, so a download that delivered another file would not compare
    // equal.
    static std::string contentOf(const std::string& name) {
        return "the contents of " + name + std::string(70000, '.');
    }

    // The role is set into the expected reply; "viewer" gives {"role":"viewer","status":"ok"}. On
    // this vault an account's first login also makes its key pair, so calling this changes
    // account_keys and the audit log.
    std::unique_ptr<TunnelClient> loggedIn(const std::string& name, const std::string& password,
                                           const std::string& role) {
        auto client = connect();
        EXPECT_EQ(client->exchange(loginRequest(name, password)),
                  R"({"role":")" + role + R"(","status":"ok"})");
        return client;
    }

    // Sorted by name, so the expected lists do not depend on the order of the reply. A reply that
    // does not decode is recorded as a failure and gives an empty list.
    std::vector<std::string> listed(TunnelClient& client) {
        auto files = decodeFileList(client.exchange(listFilesRequest()));
        EXPECT_TRUE(files);
        std::vector<std::string> names;
        for (const auto& file : files.value_or(std::vector<FileRecord>{})) {
            names.push_back(file.OriginalName);
        }
        std::ranges::sort(names);
        return names;
    }

    // A refused download gives an empty string; startDownload has then already recorded the
    // failure with the server's reply.
    std::string download(TunnelClient& client, std::int64_t id) {
        return startDownload(client, id) ? restOfDownload(client) : "";
    }

    // Reads the header alone and leaves the chunks on the connection, so that a test can act in
    // the middle of a download. After true the caller has to read them before its next exchange.
    bool startDownload(TunnelClient& client, std::int64_t id) {
        const std::string header = client.exchange(getFileRequest(id));
        if (header.find(R"("status":"ok")") != std::string::npos) return true;
        ADD_FAILURE() << "download of " << id << ": " << header;
        return false;
    }

    // The chunks that follow a download's header, up to its "eof".
    std::string restOfDownload(TunnelClient& client) {
        std::string content;
        for (;;) {
            const std::string message = client.receive();
            auto decoded = decodeReply(message);
            // A chunk carries no status, so the first message with one, or one that does not
            // decode, ends the loop. Anything but the exact "eof" is a failure, and what has
            // arrived so far is returned.
            if (!decoded || !decoded->Status.empty()) {
                EXPECT_EQ(message, R"({"status":"eof"})");
                return content;
            }
            auto bytes = fromBase64(decoded->Chunk);
            EXPECT_TRUE(bytes);
            if (!bytes) return content;
            content.append(bytes->begin(), bytes->end());
        }
    }

    // The steps have to come in this order: announce name, size and level, wait for "ready", send
    // the chunk, then "eof", and read the final reply. The announced 5 is the length of "fresh".
    std::int64_t upload(TunnelClient& client, const std::string& name, std::int64_t level) {
        EXPECT_EQ(client.exchange(uploadFileRequest(name, 5, level)), kReady);
        client.send(chunkMessage(bytesOf("fresh")));
        client.send(statusMessage(status::kEof));
        EXPECT_EQ(client.receive(), kOk);
        // The new file is taken to be the one with the highest id, so no other import may run at
        // the same time.
        return std::stoll(scalar("SELECT MAX(id) FROM files"));
    }

    std::map<std::string, std::int64_t> ids;
};

TEST_F(TunnelKeyedVault, AFirstLoginOverTheTunnelListsAndDownloadsUpToItsLevel) {
    auto analyst = loggedIn("analyst", "five pass", "viewer");
    // The key pair was made by the login just before, as the account was added before the vault
    // had level keys.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM account_keys WHERE username = 'analyst'"), "1");
    EXPECT_EQ(listed(*analyst), (std::vector<std::string>{"notice.txt", "report.pdf"}));
    EXPECT_EQ(download(*analyst, ids.at("report.pdf")), contentOf("report.pdf"));
    EXPECT_EQ(listed(*analyst), (std::vector<std::string>{"notice.txt", "report.pdf"}))
        << "the next exchange is answered";
}

TEST_F(TunnelKeyedVault, TheTopAccountSeesEveryNameAndUploadsAreKeyed) {
    auto chief = loggedIn("chief", "chief pass", "admin");
    EXPECT_EQ(listed(*chief),
              (std::vector<std::string>{"notice.txt", "plans.odt", "report.pdf", "top.bin"}));
    const std::int64_t id = upload(*chief, "uploaded.txt", 7);
    // The step is the file's level and not the uploader's: chief is at 10, the file at 7, and the
    // row reads generation 1, step 7.
    EXPECT_EQ(scalar("SELECT generation || '/' || step FROM file_keys WHERE file_id = ?",
                     {std::to_string(id)}),
              "1/7");
    EXPECT_EQ(download(*chief, id), "fresh");
    EXPECT_EQ(download(*chief, ids.at("top.bin")), contentOf("top.bin"));
}

TEST_F(TunnelKeyedVault, AccountChangesOverTheTunnelKeepTheKeysInStep) {
    auto chief = loggedIn("chief", "chief pass", "admin");
    EXPECT_EQ(chief->exchange(addUserRequest("newbie", "new pass", "viewer", 5)), kOk);
    // Counted before newbie logs in: an account added to a keyed vault gets its key pair at
    // creation.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM account_keys WHERE username = 'newbie'"), "1");
    (void)loggedIn("officer", "seven pass", "admin");
    EXPECT_EQ(chief->exchange(deleteUserRequest("officer")), kOk);
    // A deletion starts a new generation, and its reason is stored with it.
    EXPECT_EQ(scalar("SELECT reason FROM key_generations WHERE generation = 2"), "delete officer");

    // The session was opened under generation 1, yet the upload is keyed with generation 2: the
    // keys of the login are not used on.
    const std::int64_t later = upload(*chief, "after the delete.txt", 5);
    EXPECT_EQ(scalar("SELECT generation FROM file_keys WHERE file_id = ?", {std::to_string(later)}),
              "2");
    // newbie was added under generation 1 and has to read both a file keyed after the deletion and
    // one converted before it.
    auto newbie = loggedIn("newbie", "new pass", "viewer");
    EXPECT_EQ(download(*newbie, later), "fresh");
    EXPECT_EQ(download(*newbie, ids.at("report.pdf")), contentOf("report.pdf"));
    EXPECT_EQ(listed(*newbie),
              (std::vector<std::string>{"after the delete.txt", "notice.txt", "report.pdf"}));
}

// The download stands still after its first chunk (the client reads no further, the socket's
// buffers are full): the re-seal switches the row and leaves the container being read for later.
TEST_F(TunnelKeyedVault, ADownloadBesideAResealReadsItsContainerToTheEnd) {
    // 48 MiB, so that the download cannot fit in the socket's buffers and really stands still. The
    // pattern repeats every 251 bytes, which divides no power of two, so blocks of such a size
    // begin at different points and a lost or swapped one changes the content.
    const std::string large = [] {
        std::string bytes(48 << 20, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 % 251);
        return bytes;
    }();
    const auto source = dir.path() / "large.bin";
    std::ofstream(source, std::ios::binary) << large;
    auto imported = ImportFile(db(), *keys, source, 1);
    ASSERT_TRUE(imported) << imported.error().message;
    // Noted before the re-seal, which gives the file another container; the old one is looked up
    // by this name below.
    const std::string oldName =
        scalar("SELECT stored_name FROM files WHERE id = ?", {std::to_string(imported->id)});
    // Starts a new generation, which gives the re-seal something to do.
    ASSERT_TRUE(db().DeleteUser("analyst", *db().CurrentKeys(keys)));

    auto chief = loggedIn("chief", "chief pass", "admin");
    ASSERT_TRUE(startDownload(*chief, imported->id));
    std::string content;
    // The first chunk is read by hand and the rest left waiting, which keeps the server in the
    // middle of the old container.
    auto first = decodeReply(chief->receive());
    ASSERT_TRUE(first && first->Status.empty());
    auto firstBytes = fromBase64(first->Chunk);
    ASSERT_TRUE(firstBytes);
    content.append(firstBytes->begin(), firstBytes->end());

    auto keyDatabase = KeyDatabase::open(storageDir());
    ASSERT_TRUE(keyDatabase);
    // The keys are fetched anew, since the fixture's snapshot is from before the deletion.
    auto resealed = ResealFiles(**keyDatabase, *db().CurrentKeys(keys), {});
    ASSERT_TRUE(resealed) << resealed.error().message;
    // The file being downloaded counts as re-sealed too: its row has moved on, and only the
    // removal of the old container is put off.
    EXPECT_EQ(resealed->resealed, resealed->total);
    EXPECT_EQ(scalar("SELECT state FROM file_rewrites WHERE stored_name = ?", {oldName}), "old")
        << "the container being read waits";

    content += restOfDownload(*chief);
    // Compared inside EXPECT_TRUE, so that a failure prints the number of bytes and not 48 MiB of
    // content.
    EXPECT_TRUE(content == large) << content.size() << " bytes downloaded";
    EXPECT_EQ(listed(*chief), (std::vector<std::string>{"large.bin", "notice.txt", "plans.odt",
                                                        "report.pdf", "top.bin"}))
        << "the next exchange is answered";
    EXPECT_EQ(download(*chief, imported->id), large) << "from the re-sealed container";

    // With the download over, nothing reads the old container any more, and the clean-up can clear
    // its entry.
    ASSERT_TRUE(CleanUpRewrites(**keyDatabase, false));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM file_rewrites"), "0");
}

TEST_F(TunnelKeyedVault, AdministratorCommandsAuditTheirKeyChangesAsTheAdministrator) {
    ASSERT_TRUE(db().Audit().flush());
    // The first id after those of the set-up; the query below includes it, hence the 1 added.
    const std::string firstRow = scalar("SELECT COALESCE(MAX(id), 0) + 1 FROM audit_log");
    auto chief = loggedIn("chief", "chief pass", "admin");
    EXPECT_EQ(chief->exchange(addUserRequest("newbie", "new pass", "viewer", 5)), kOk);
    auto officer = loggedIn("officer", "seven pass", "admin");
    EXPECT_EQ(officer->exchange(resetPasswordRequest("newbie", "newer pass")), kOk);
    EXPECT_EQ(officer->exchange(deleteUserRequest("analyst")), kOk);
    EXPECT_EQ(listed(*officer), (std::vector<std::string>{"notice.txt", "plans.odt", "report.pdf"}))
        << "the next exchange is answered";

    ASSERT_TRUE(db().Audit().flush());
    // The reset by officer makes a new key pair, grants it generation 1 and then starts generation
    // 2; the deletion starts generation 3. Both count three accounts, chief, officer and newbie,
    // as analyst never logged in here and has no key pair. They are made at level 10 although
    // officer is at 7, because the server's keys do the work, but the actor is the administrator
    // who gave the command.
    EXPECT_EQ(query("SELECT action, details, actor FROM audit_log WHERE id >= ? AND (action LIKE "
                    "'KEY_%' OR action LIKE 'ACCOUNT_KEYS%') ORDER BY id",
                    {firstRow}),
              (Rows{{"ACCOUNT_KEYS", "user chief: key pair at first login", "chief"},
                    {"ACCOUNT_KEYS", "user newbie: key pair at creation", "chief"},
                    {"KEY_GRANT", "user newbie, generation 1, level 5", "chief"},
                    {"ACCOUNT_KEYS", "user officer: key pair at first login", "officer"},
                    {"ACCOUNT_KEYS", "user newbie: key pair at reset", "officer"},
                    {"KEY_GRANT", "user newbie, generation 1, level 5", "officer"},
                    {"KEY_GENERATION", "generation 2: reset newbie, 3 accounts, made at level 10",
                     "officer"},
                    {"KEY_GENERATION", "generation 3: delete analyst, 3 accounts, made at level 10",
                     "officer"}}));
    auto chain = VerifyAuditChain(db(), keys->auditKey());
    ASSERT_TRUE(chain) << chain.error().message;
    // GoogleTest evaluates the streamed message only on failure, so it is not read from an
    // unbroken chain.
    EXPECT_FALSE(chain->broken) << chain->broken->message;
}

TEST_F(TunnelKeyedVault, TheServersOwnPassDoesTheLinksALevel7AdministratorLeftOwed) {
    auto officer = loggedIn("officer", "seven pass", "admin");
    EXPECT_EQ(officer->exchange(deleteUserRequest("analyst")), kOk);
    EXPECT_EQ(scalar("SELECT made_at_step FROM key_generations WHERE generation = 2"), "10")
        << "the tunnel changes accounts with the server's keys";
    // Keys that reach level 10 can make all the links at once, so nothing is left owed.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM key_work"), "0");

    // The same administrator on the desktop acts with its own keys, which stop at level 7.
    auto desktop = db().Authenticate("officer", "seven pass");
    ASSERT_TRUE(desktop) << desktop.error().message;
    ASSERT_TRUE(db().AddUser("temp", "temp pass", "viewer", 1, *desktop->keys));
    // Starts generation 3 with keys that end at level 7, so the links from step 8 upwards cannot
    // be made here and are entered as owed.
    ASSERT_TRUE(db().DeleteUser("temp", *db().CurrentKeys(desktop->keys)));
    EXPECT_EQ(query("SELECT kind, generation, from_step FROM key_work"),
              (Rows{{"links", "3", "8"}}));

    // Made only after the owed entry has been read, since the pass would remove it. It works with
    // the server's keys, which reach the levels that officer's own do not.
    const OwedWorkPasses passes(db(), keys, std::chrono::milliseconds(5));
    // The pass runs beside the test, so its result is polled for.
    EXPECT_TRUE(pollUntil([&] { return scalar("SELECT COUNT(*) FROM key_work") == "0"; }))
        << "the server's pass left the links owed";
    // Seven links came from the deletion on the desktop, and the pass added those for levels 8, 9
    // and 10.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM key_links WHERE generation = 3"), "10");
    ASSERT_TRUE(db().Audit().flush());
    // The actor is "admin" and not officer: the pass acts for the server, even though officer's
    // deletion left the work.
    EXPECT_EQ(query("SELECT details, actor FROM audit_log WHERE action = 'KEY_LINKS'"),
              (Rows{{"generation 3: levels 8 to 10 linked", "admin"}}));
    // This session dates from generation 1 and has seen two more begin; it still reads a file at
    // the top of its level.
    EXPECT_EQ(download(*officer, ids.at("plans.odt")), contentOf("plans.odt"))
        << "the tunnel still answers";
}

}  // namespace
}  // namespace ark::testing
