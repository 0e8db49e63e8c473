#include "server/server_mode.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "../core/vault_fixture.h"
#include "core/crypto/crypto.h"
#include "log_watch.h"
#include "poll_until.h"
#include "protocol/certificate_fingerprint.h"
#include "protocol/frame.h"
#include "protocol/frame_stream.h"
#include "protocol/replies.h"
#include "protocol/requests.h"
#include "protocol/session_key.h"
#include "protocol/tcp_connect.h"
#include "protocol/tunnel_connect.h"
#include "raw_tls_connection.h"
#include "server/certificate.h"
#include "server/console_log.h"
#include "server/services.h"
#include "server/tunnel_listener.h"

namespace ark {
namespace {

using ark::testing::TempDir;

// The stream is closed on return, so a reader that opens the path next finds the whole content.
void writeBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The name ends up in the test's own name, where gtest takes only letters, digits and underscores.
struct KeyFileCase {
    const char* name;
    std::size_t size;
    const char* message;
};

// The folder is a plain member, so each size gets a new one and no key.bin is left from the case
// before.
class MegakeyFileTest : public ::testing::TestWithParam<KeyFileCase> {
  protected:
    TempDir dir;
};

TEST_P(MegakeyFileTest, RefusesEveryOtherSize) {
    const auto path = dir.path() / "key.bin";
    writeBytes(path, GenerateRandomBytes(GetParam().size));
    const auto key = readMegakeyFile(path);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().kind, KeyFileError::Kind::WrongSize);
    EXPECT_EQ(key.error().message, GetParam().message);
}

// The sizes sit right at the limit: with 1048576 bytes needed, 1048575 and 1048577 must both fail.
// Twice the size shows that a longer file is not simply read up to the needed length.
INSTANTIATE_TEST_SUITE_P(
    Sizes, MegakeyFileTest,
    ::testing::Values(KeyFileCase{"empty", 0,
                                  "ERROR: Invalid File Size. Got 0 bytes, need 1048576."},
                      KeyFileCase{"oneShort", kMegakeySize - 1,
                                  "ERROR: Invalid File Size. Got 1048575 bytes, need 1048576."},
                      KeyFileCase{"oneOver", kMegakeySize + 1,
                                  "ERROR: Invalid File Size. Got 1048577 bytes, need 1048576."},
                      KeyFileCase{"double", 2 * kMegakeySize,
                                  "ERROR: Invalid File Size. Got 2097152 bytes, need 1048576."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MegakeyFile, ReadsARightSizedFileWhole) {
    TempDir dir;
    const Bytes bytes = GenerateRandomBytes(kMegakeySize);
    writeBytes(dir.path() / "key.bin", bytes);
    const auto key = readMegakeyFile(dir.path() / "key.bin");
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_TRUE(std::ranges::equal(*key, bytes));
}

// Opening a FIFO for reading normally blocks until something opens it for writing, and here
// nothing does, so a reader that waited would hang the test. The refusal counts as a wrong size,
// not as an unreadable file.
TEST(MegakeyFile, FifoIsRefusedWithoutWaitingForAWriter) {
    TempDir dir;
    const auto path = dir.path() / "key.fifo";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const auto key = readMegakeyFile(path);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().kind, KeyFileError::Kind::WrongSize);
}

TEST(MegakeyFile, MissingFileCannotBeRead) {
    TempDir dir;
    const auto key = readMegakeyFile(dir.path() / "absent.bin");
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().kind, KeyFileError::Kind::Unreadable);
    EXPECT_EQ(key.error().message, "ERROR: Could not read file stream.");
    EXPECT_EQ(key.error().cause, std::errc::no_such_file_or_directory);
}

// One statement on a connection of its own; the first column of its first row, "" for none.
std::string sqlOn(const std::filesystem::path& root, const std::string& sql) {
    const std::string path = (root / kStorageDirName / kDatabaseFileName).string();
    sqlite3* conn = nullptr;
    // Without SQLITE_OPEN_CREATE a wrong path is an error and not a new, empty database.
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // The vault has the same file open, so a lock it holds is waited for, up to five seconds.
    sqlite3_busy_timeout(conn, 5000);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sqlite3_errmsg(conn);
    std::string first;
    // Copied before sqlite3_finalize(), which frees the column's text. A NULL value gives "" too.
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr)
        first = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
    return first;
}

// One vault with an administrator and its Megakey; the services listen on free ports.
class ServerModeTest : public ::testing::Test {
  protected:
    // Runs once for the suite. release() moves the vault out of its owner into the static pointer,
    // so from here on TearDownTestSuite has to delete it.
    static void SetUpTestSuite() {
        folder = new TempDir;
        auto opened = InitDB(folder->path());
        ASSERT_TRUE(opened) << opened.error().message;
        vault = opened->release();
        auto key = vault->SetupFirstAdminWithMegakey("admin", "admin-pass");
        ASSERT_TRUE(key) << key.error().message;
        megakey = new SecretBytes(std::move(*key));
    }
    // The vault goes before the folder, because its database lies in there.
    static void TearDownTestSuite() {
        delete megakey;
        delete vault;
        delete folder;
    }

    // The log is replaced before the watch is made, so that waitFor() sees only what this test's
    // services write and not a port or key from an earlier one.
    void SetUp() override {
        httpPort = 0;
        tcpPort = 0;
        log = resetOstrelLog();
        watch = std::make_unique<LogWatch>(log);
    }
    // gtest runs this even after a failed ASSERT, so no test leaves its services or the TLS-only
    // flag to the next.
    void TearDown() override {
        stopServerMode();
        tunnelTlsOnly = false;
    }

    // The log's lines without their time, so that they can be compared exactly: "[12:03:44]
    // Verifying & Deriving keys..." becomes "Verifying & Deriving keys...".
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        const std::regex stamp(R"(^\[\d\d:\d\d:\d\d\] )");
        std::string text = log->text();
        for (std::size_t start = 0; start < text.size();) {
            const auto end = text.find('\n', start);
            lines.push_back(std::regex_replace(text.substr(start, end - start), stamp, ""));
            start = end + 1;
        }
        return lines;
    }

    // Blocks until the service has logged its port. std::stoi stops at the first character that is
    // no digit, so "HTTPS Listening on :41873" followed by more lines gives 41873.
    int httpsPortFromLog() {
        constexpr std::string_view kListening = "HTTPS Listening on :";
        const std::string text = watch->waitFor(kListening);
        return std::stoi(text.substr(text.find(kListening) + kListening.size()));
    }

    // Shared by the suite and made once. Tests pass a copy of the key, SecretBytes(*megakey), so
    // that the original is there for the next start.
    static inline TempDir* folder = nullptr;
    static inline DBManager* vault = nullptr;
    static inline SecretBytes* megakey = nullptr;

    std::shared_ptr<ConsoleLog> log;
    std::unique_ptr<LogWatch> watch;
};

TEST_F(ServerModeTest, ForeignMegakeyIsAnAuthFailure) {
    const auto started =
        unlockAndStartServices(*vault, GenerateSecretBytes(kMegakeySize), {}, folder->path());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, UnlockFailure::Kind::AuthFailed);
    const std::vector<std::string> expected{"ERROR: Auth Failed - Key Mismatch.",
                                            "DEBUG Info: " + std::string(kAuthFailed)};
    EXPECT_EQ(started.error().lines, expected);
    EXPECT_EQ(logLines(), (std::vector<std::string>{"Verifying & Deriving keys...",
                                                    "DEBUG: Querying DB for lock...", expected[0],
                                                    expected[1]}));
    EXPECT_FALSE(std::filesystem::exists(folder->path() / kCertFileName));
    ASSERT_TRUE(vault->Audit().flush());
    EXPECT_EQ(sqlOn(folder->path(),
                    "SELECT action || '|' || details || '|' || actor FROM audit_log ORDER BY id "
                    "DESC LIMIT 1"),
              "SERVER_UNLOCK_FAIL|Megakey refused|anonymous");
}

// Uses a folder of its own, since the suite's vault already has an administrator. The key is a
// real one, but this vault has nothing to check it against.
TEST_F(ServerModeTest, VaultWithoutMegakeyIsNotInitialized) {
    TempDir emptyFolder;
    auto empty = InitDB(emptyFolder.path());
    ASSERT_TRUE(empty);
    const auto started =
        unlockAndStartServices(**empty, SecretBytes(*megakey), {}, emptyFolder.path());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().lines.back(), "DEBUG Info: not initialized");
}

TEST_F(ServerModeTest, StartsBothServicesThatServeTheVault) {
    const auto previousListener = tcpListener.load();
    const auto started = unlockAndStartServices(*vault, SecretBytes(*megakey), {}, folder->path());
    ASSERT_TRUE(started);
    const int https = httpsPortFromLog();
    constexpr std::string_view kKeyTitle = "TCP TUNNEL KEY (COPY THIS):\n";
    const std::string text = watch->waitFor(kKeyTitle);
    EXPECT_NE(text.find("SUCCESS! Vault Unlocked. Starting Listeners...\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(folder->path() / kCertFileName));

    httplib::SSLClient client("127.0.0.1", https);
    client.enable_server_certificate_verification(false);
    client.set_basic_auth("admin", "admin-pass");
    const auto catalogue = client.Get("/api/v1/files");
    ASSERT_TRUE(catalogue) << httplib::to_string(catalogue.error());
    EXPECT_EQ(catalogue->status, 200);
    EXPECT_EQ(catalogue->body, "null\n");

    // The tunnel answers a login sealed under the key that the log shows.
    // The tunnel publishes its listener right after logging the key block.
    std::shared_ptr<TunnelListener> listener;
    ASSERT_TRUE(testing::pollUntil([&] {
        return (listener = tcpListener.load()) != previousListener;
    })) << "the tunnel is not listening; its log:\n"
        << log->text();
    const auto key = parseSessionKey(text.substr(text.rfind(kKeyTitle) + kKeyTitle.size(), 64));
    ASSERT_TRUE(key) << key.error().message;
    auto fd = connectTcp("127.0.0.1:" + std::to_string(listener->port()), std::chrono::seconds(5));
    ASSERT_TRUE(fd) << fd.error().message;
    auto stream = FrameStream::create(*fd, *key, kClientFrameLimit, TunnelEnd::Client);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->send(loginRequest("admin", "admin-pass")));
    const auto reply = stream->receive();
    ASSERT_TRUE(reply) << reply.error().message;
    const auto decoded = decodeReply(*reply);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->Status, "ok");
    EXPECT_EQ(decoded->Role, "admin");

    // The session ends once the server has seen the end of the requests; only then may the vault
    // go away.
    ::shutdown(stream->fd(), SHUT_WR);
    while (stream->receive()) {
    }
}

// -tunnel-tls-only reaches the tunnel: plain peers are closed and TLS ones served, with the
// certificate that the line after the key block names.
TEST_F(ServerModeTest, TlsOnlyTunnelServesTlsClientsAlone) {
    tunnelTlsOnly = true;
    const auto previousListener = tcpListener.load();
    ASSERT_TRUE(unlockAndStartServices(*vault, SecretBytes(*megakey), {}, folder->path()));
    constexpr std::string_view kKeyTitle = "TCP TUNNEL KEY (COPY THIS):\n";
    const std::string text = watch->waitFor("TLS CERTIFICATE SHA-256: ");
    const auto fingerprint = certificateFileFingerprint(folder->path() / kCertFileName);
    ASSERT_TRUE(fingerprint) << fingerprint.error().message;
    const auto keyAt = text.rfind(kKeyTitle) + kKeyTitle.size();
    // The HTTPS service logs from its own thread, so its lines may follow.
    const std::string afterKey =
        "\n" + std::string(48, '-') + "\n\nTLS CERTIFICATE SHA-256: " + *fingerprint + "\n";
    EXPECT_EQ(text.substr(keyAt + 64, afterKey.size()), afterKey);
    std::shared_ptr<TunnelListener> listener;
    ASSERT_TRUE(testing::pollUntil([&] {
        return (listener = tcpListener.load()) != previousListener;
    })) << "the tunnel is not listening; its log:\n"
        << log->text();
    const std::string address = "127.0.0.1:" + std::to_string(listener->port());
    const std::string keyHex = text.substr(keyAt, 64);

    auto plain = connectTunnel(address, keyHex);
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_FALSE((*plain)->login("admin", "admin-pass"));
    auto tls = openTunnel(address, keyHex, TunnelChannel::Tls, *fingerprint);
    ASSERT_TRUE(tls) << tls.error().message;
    auto role = tls->client->login("admin", "admin-pass");
    ASSERT_TRUE(role) << role.error().message;
    EXPECT_EQ(*role, "admin");
    tls->client->hangUp();  // the session is over before the vault may go
}

TEST_F(ServerModeTest, StopRightAfterStartEndsBothServices) {
    ASSERT_TRUE(unlockAndStartServices(*vault, SecretBytes(*megakey), {}, folder->path()));
    stopServerMode();
    EXPECT_FALSE(isOstrelRunning);
    // The log outlives the services, so the port can still be read after the stop and then tried.
    const int https = httpsPortFromLog();
    httplib::SSLClient client("127.0.0.1", https);
    client.enable_server_certificate_verification(false);
    EXPECT_FALSE(client.Get("/api/v1/files"));
    // The stop leaves the ended listener in tcpListener, which is how its port is known here.
    const auto listener = tcpListener.load();
    ASSERT_NE(listener, nullptr);
    EXPECT_FALSE(
        connectTcp("127.0.0.1:" + std::to_string(listener->port()), std::chrono::seconds(5)));
}

// A peer that sends one header line every second never lets its request finish; the stop cuts it
// once the grace is over.
TEST_F(ServerModeTest, StopDoesNotWaitForAnHttpsRequestThatNeverEnds) {
    ASSERT_TRUE(unlockAndStartServices(*vault, SecretBytes(*megakey), {}, folder->path()));
    auto slow = std::make_unique<NeverEndingRequest>(httpsPortFromLog());
    ASSERT_TRUE(slow->served());

    // The stop runs on another thread so that this one can limit the wait to 60 seconds.
    auto stopping = std::async(std::launch::async, [] { stopServerMode(); });
    const bool ended = stopping.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Drops the connection before anything is checked. Were the stop still waiting for this
    // request, that would let it finish; otherwise the destructor of the std::async future would
    // block the test for good.
    slow.reset();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(isOstrelRunning);
    EXPECT_EQ(log->text().find("HTTPS Error"), std::string::npos);
}

// Cut to 16 bits, 73979 would become 8443 and -1 would become 65535, both usable ports. The unlock
// itself still succeeds: a bad port is reported in the log and not in the result.
TEST_F(ServerModeTest, PortsOutOfRangeAreRefusedNotWrapped) {
    httpPort = 65536 + 8443;
    tcpPort = -1;
    ASSERT_TRUE(unlockAndStartServices(*vault, SecretBytes(*megakey), {}, folder->path()));
    const std::string text = log->text();
    EXPECT_NE(text.find("HTTPS Error: listen tcp :73979: invalid port\n"), std::string::npos);
    EXPECT_NE(text.find("TCP Error: listen tcp :-1: invalid port\n"), std::string::npos);
    EXPECT_EQ(text.find("Listening"), std::string::npos);
}

// The stop is requested before the call and the key is the right one, so Cancelled can come only
// from the token.
TEST_F(ServerModeTest, CancelledUnlockStartsNothing) {
    std::stop_source leaving;
    leaving.request_stop();
    const auto started =
        unlockAndStartServices(*vault, SecretBytes(*megakey), leaving.get_token(), folder->path());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, UnlockFailure::Kind::Cancelled);
    EXPECT_EQ(log->text().find("Listening"), std::string::npos);
    EXPECT_EQ(log->text().find("TUNNEL KEY"), std::string::npos);
}

TEST_F(ServerModeTest, AuditIsChainedAndItsFailuresReachTheConsoleWhileServing) {
    const auto sql = [](const std::string& statement) { return sqlOn(folder->path(), statement); };
    // Counts the audit rows of the whole table that have no row in audit_chain, those from before
    // this start included.
    const auto unchained = [&] {
        return sql(
            "SELECT COUNT(*) FROM audit_log WHERE id NOT IN (SELECT audit_id FROM "
            "audit_chain)");
    };
    // Makes one write fail, then lets it through; returns what the console log gained.
    const auto failOnce = [&](const std::string& details) {
        const std::size_t before = log->text().size();
        // With the table renamed away the insert has nowhere to go. The entry stays waiting, and
        // after the name is put back the flushes below get it written.
        sql("ALTER TABLE audit_log RENAME TO audit_log_away");
        vault->LogAction("PROBE", details, "tester");
        EXPECT_FALSE(vault->Audit().flush());
        sql("ALTER TABLE audit_log_away RENAME TO audit_log");
        for (int tries = 0; tries < 500 && !vault->Audit().flush(); ++tries) {
        }
        return log->text().substr(before);
    };
    // Guards ownSink, as the sink may be called from another thread than the test's.
    std::mutex mutex;
    std::vector<std::string> ownSink;
    // Installed before the start, so that this is the sink the server replaces while it runs and
    // puts back when it stops. The one returned here is restored at the end, because the lambda
    // refers to locals of this test.
    const auto earlier = vault->Audit().setErrorSink([&](const std::string& message) {
        std::lock_guard lock(mutex);
        ownSink.push_back(message);
    });
    // Keeps the wait for the retry short, so that the 500 tries in failOnce are enough.
    vault->Audit().setRetryDelay(std::chrono::milliseconds(10));

    ASSERT_TRUE(unlockAndStartServices(*vault, SecretBytes(*megakey), {}, folder->path()));
    // Writes out what is queued, so that the row can be read from the other connection and the
    // probe below is the only entry waiting.
    ASSERT_TRUE(vault->Audit().flush());
    EXPECT_EQ(sql("SELECT action || '|' || details || '|' || actor FROM audit_log ORDER BY id "
                  "DESC LIMIT 1"),
              "SERVER_UNLOCK|Megakey|admin");
    EXPECT_EQ(unchained(), "0");
    const std::string console = failOnce("while serving");
    EXPECT_NE(console.find("Audit log: cannot write (1 entries waiting)"), std::string::npos)
        << console;
    EXPECT_NE(console.find("Audit log: writing again."), std::string::npos) << console;
    EXPECT_EQ(unchained(), "0");

    // Once the server stops, the key is gone and failures go where they went before.
    stopServerMode();
    // The console gains nothing, though the write fails and recovers just as before.
    EXPECT_EQ(failOnce("after the stop"), "");
    // The one row is the probe just written: it is stored, but without the key it gets no link in
    // the chain.
    EXPECT_EQ(unchained(), "1");
    {
        std::lock_guard lock(mutex);
        ASSERT_FALSE(ownSink.empty());
        EXPECT_NE(ownSink.front().find("Audit log: cannot write"), std::string::npos);
    }
    vault->Audit().setErrorSink(earlier);
}

}  // namespace
}  // namespace ark
