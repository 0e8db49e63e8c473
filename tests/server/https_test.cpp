#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../core/vault_fixture.h"
#include "core/catalogue/database.h"
#include "core/files/file_import.h"
#include "core/keys/key_database.h"
#include "core/keys/level_keys_setup.h"
#include "log_watch.h"
#include "poll_until.h"
#include "protocol/base64.h"
#include "raw_tls_connection.h"
#include "server/certificate.h"
#include "server/console_log.h"
#include "server/https_server.h"
#include "server/services.h"

namespace ark {
namespace {

using ark::testing::TempDir;
using namespace std::chrono_literals;

constexpr std::string_view kListening = "HTTPS Listening on :";

std::string basicAuth(std::string_view user, std::string_view password) {
    const std::string pair = std::string(user) + ":" + std::string(password);
    const SecretText encoded =
        toBase64({reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()});
    return "Basic " + std::string(encoded.view());
}

// A vault with an administrator, a viewer of level 5 and files of several levels, made once:
// every account costs an Argon2id derivation.
class HttpsServiceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder = new TempDir;
        auto opened = InitDB(folder->path());
        ASSERT_TRUE(opened) << opened.error().message;
        vault = opened->release();
        auto megakey = vault->SetupFirstAdminWithMegakey("admin", "admin-pass");
        ASSERT_TRUE(megakey) << megakey.error().message;
        megakeyBytes = *megakey;
        auto recovered = vault->RecoverWithMegakey(*megakey);
        ASSERT_TRUE(recovered) << recovered.error().message;
        keys = std::move(*recovered);
        ASSERT_TRUE(vault->AddUser("viewer", "viewer-pass", "viewer", 5, *keys));
        const std::vector<std::pair<std::string, std::int64_t>> files = {{"public.txt", 1},
                                                                         {"internal.doc", 5},
                                                                         {"secret.pdf", 7},
                                                                         {"top.bin", 10},
                                                                         {"notice.md", 1}};
        for (std::size_t i = 0; i < files.size(); ++i) {
            ASSERT_TRUE(vault->AddFileRecord(files[i].first, "enc_" + std::to_string(i) + ".dat",
                                             100 + static_cast<std::int64_t>(i), files[i].second,
                                             *vault->KeysForNewFile(*keys)));
        }
    }
    static void TearDownTestSuite() {
        keys.reset();
        megakeyBytes.clear();
        delete vault;
        delete folder;
    }

    void SetUp() override {
        log = resetOstrelLog();
        watch = std::make_unique<LogWatch>(log);
        isOstrelRunning = false;
    }
    void TearDown() override { stop(); }

    // Starts the service on a free port and returns once it has logged its port.
    void start(DBManager& db, const std::filesystem::path& certDir) {
        ensureCert(certDir);
        task = std::async(std::launch::async, [&db, certDir, clock = auditClock] {
            startNetworkServer(db, keys, 0, certDir, clock);
        });
        const std::string text = watch->waitFor("\n");
        const auto at = text.find(kListening);
        ASSERT_NE(at, std::string::npos) << text;
        port = std::stoi(text.substr(at + kListening.size()));
        running = server.load();  // published before the line was logged
    }
    void start() { start(*vault, folder->path()); }

    // A stop that lands before the server has begun to accept is lost: repeat it.
    void stop() {
        if (!task.valid()) return;
        const bool stopped = testing::pollUntil([this] {
            if (running) running->stop();
            return task.wait_for(20ms) == std::future_status::ready;
        });
        ASSERT_TRUE(stopped) << "the HTTPS service does not stop; its log:\n" << log->text();
        task.get();
    }

    std::unique_ptr<httplib::SSLClient> client() const {
        auto https = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
        https->enable_server_certificate_verification(false);
        return https;
    }

    httplib::Result get(const std::string& path, const httplib::Headers& headers = {}) {
        return client()->Get(path, headers);
    }

    static inline TempDir* folder = nullptr;
    static inline DBManager* vault = nullptr;
    static inline VaultKeys::Snapshot keys;
    static inline SecretBytes megakeyBytes;

    std::shared_ptr<ConsoleLog> log;
    std::unique_ptr<LogWatch> watch;
    RequestAudit::Clock auditClock;  // none: the steady clock
    std::future<void> task;
    std::shared_ptr<httplib::SSLServer> running;
    int port = 0;
};

TEST_F(HttpsServiceTest, LogsItsPortAndRunningFlagBeforeServing) {
    start();
    EXPECT_GT(port, 0);
    EXPECT_TRUE(isOstrelRunning);
    EXPECT_EQ(log->text(), std::string(kListening) + std::to_string(port) + "\n");
    EXPECT_NE(server.load(), nullptr);
}

TEST_F(HttpsServiceTest, AnswersOnIPv4AndIPv6) {
    start();
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        httplib::SSLClient https(host, port);
        https.enable_server_certificate_verification(false);
        const auto res = https.Get(std::string(kCatalogueRoute));
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 401);
    }
}

TEST_F(HttpsServiceTest, ViewerSeesOwnLevelAndBelowNewestFirst) {
    start();
    const auto res =
        get(std::string(kCatalogueRoute), {{"Authorization", basicAuth("viewer", "viewer-pass")}});
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    ASSERT_FALSE(res->body.empty());
    EXPECT_EQ(res->body.back(), '\n');

    const auto list = nlohmann::ordered_json::parse(res->body);
    ASSERT_TRUE(list.is_array());
    std::vector<std::string> names;
    std::vector<std::int64_t> ids;
    for (const auto& file : list) {
        names.push_back(file["OriginalName"].get<std::string>());
        ids.push_back(file["ID"].get<std::int64_t>());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"notice.md", "internal.doc", "public.txt"}));
    EXPECT_EQ(ids, (std::vector<std::int64_t>{5, 2, 1}));

    std::vector<std::string> members;
    for (const auto& member : list.front().items()) members.push_back(member.key());
    EXPECT_EQ(members, (std::vector<std::string>{"ID", "OriginalName", "StoredName", "FileSize",
                                                 "MinAccessLevel", "AddedAt"}));
    EXPECT_EQ(list.front()["StoredName"], "enc_4.dat");
    EXPECT_EQ(list.front()["FileSize"], 104);
    EXPECT_EQ(list.front()["MinAccessLevel"], 1);
}

TEST_F(HttpsServiceTest, EmptyCatalogueIsNullAndLineFeed) {
    TempDir emptyFolder;
    auto empty = InitDB(emptyFolder.path());
    ASSERT_TRUE(empty) << empty.error().message;
    ASSERT_TRUE((*empty)->SetupFirstAdminWithMegakey("root", "root-pass"));
    start(**empty, emptyFolder.path());

    const auto res =
        get(std::string(kCatalogueRoute), {{"Authorization", basicAuth("root", "root-pass")}});
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "null\n");
    stop();
}

// Repeated requests are answered from verified credentials kept in memory; every change to the
// account must still show at the very next request.
TEST_F(HttpsServiceTest, AccountChangesShowAtTheNextRequest) {
    ASSERT_TRUE(vault->AddUser("rotating", "first-pass", "viewer", 1, *keys));
    start();
    const auto statusAndCount = [&](std::string_view password) {
        const auto res =
            get(std::string(kCatalogueRoute), {{"Authorization", basicAuth("rotating", password)}});
        EXPECT_TRUE(res) << httplib::to_string(res.error());
        if (!res || res->status != 200) return std::pair(res ? res->status : 0, std::size_t{0});
        return std::pair(200, nlohmann::json::parse(res->body).size());
    };
    EXPECT_EQ(statusAndCount("first-pass"), std::pair(200, std::size_t{2}));
    EXPECT_EQ(statusAndCount("first-pass"), std::pair(200, std::size_t{2}));

    ASSERT_TRUE(vault->ResetUserPassword("rotating", "second-pass", *keys));
    EXPECT_EQ(statusAndCount("first-pass"), std::pair(401, std::size_t{0}));
    EXPECT_EQ(statusAndCount("second-pass"), std::pair(200, std::size_t{2}));

    ASSERT_TRUE(vault->UpdateUserAccess("rotating", "viewer", 10, *keys));
    EXPECT_EQ(statusAndCount("second-pass"), std::pair(200, std::size_t{5}));

    ASSERT_TRUE(vault->DeleteUser("rotating", *keys));
    EXPECT_EQ(statusAndCount("second-pass"), std::pair(401, std::size_t{0}));
}

// The same vault once its levels are being put under keys: the rows of the original format stay
// (their containers are not there to convert) and new files are keyed. The catalogue's rule, not
// the keys, decides what an account sees; the server's Megakey session opens both kinds of name.
class HttpsKeyedVaultTest : public HttpsServiceTest {
  protected:
    static void SetUpTestSuite() {
        HttpsServiceTest::SetUpTestSuite();
        auto keyDatabase = KeyDatabase::open(vault->StorageDir());
        ASSERT_TRUE(keyDatabase) << keyDatabase.error().message;
        ASSERT_TRUE(SetUpLevelKeys(**keyDatabase, HashMegakey(megakeyBytes)));
        auto megakeySession = vault->RecoverWithMegakey(megakeyBytes);
        ASSERT_TRUE(megakeySession) << megakeySession.error().message;
        keys = std::move(*megakeySession);
        for (const auto& [name, level] : std::vector<std::pair<std::string, std::int64_t>>{
                 {"keyed notes.txt", 1}, {"keyed plans.odt", 7}}) {
            const auto source = folder->path() / name;
            std::ofstream(source, std::ios::binary) << "contents of " << name;
            auto imported = ImportFile(*vault, *keys, source, level);
            ASSERT_TRUE(imported) << imported.error().message;
            auto stored = vault->FindFile(imported->id);
            ASSERT_TRUE(stored && stored->has_value());
            ASSERT_TRUE((*stored)->seal.keyed()) << name << " was not sealed under level keys";
        }
    }
};

TEST_F(HttpsKeyedVaultTest, RowsOfBothFormatsAreListedByTheCataloguesRule) {
    start();
    const auto res =
        get(std::string(kCatalogueRoute), {{"Authorization", basicAuth("viewer", "viewer-pass")}});
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    ASSERT_EQ(res->status, 200) << res->body;
    std::vector<std::string> names;
    for (const auto& file : nlohmann::json::parse(res->body)) {
        names.push_back(file["OriginalName"].get<std::string>());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"keyed notes.txt", "notice.md", "internal.doc",
                                               "public.txt"}));

    const auto top =
        get(std::string(kCatalogueRoute), {{"Authorization", basicAuth("admin", "admin-pass")}});
    ASSERT_TRUE(top) << httplib::to_string(top.error());
    ASSERT_EQ(top->status, 200) << top->body;
    EXPECT_EQ(nlohmann::json::parse(top->body).front()["OriginalName"], "keyed plans.odt");
}

struct RefusedCredentials {
    const char* name;
    const char* header;  // nullptr: no Authorization header at all
};

class HttpsCredentialsTest : public HttpsServiceTest,
                             public ::testing::WithParamInterface<RefusedCredentials> {};

TEST_P(HttpsCredentialsTest, AnswersUnauthorizedWithBasicChallenge) {
    start();
    httplib::Headers headers;
    if (GetParam().header != nullptr) headers.emplace("Authorization", GetParam().header);
    const auto res = get(std::string(kCatalogueRoute), headers);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 401);
    EXPECT_TRUE(res->get_header_value("WWW-Authenticate").starts_with("Basic ")) << GetParam().name;
    EXPECT_EQ(res->body.find("public.txt"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Refused, HttpsCredentialsTest,
    ::testing::Values(RefusedCredentials{"missing", nullptr},
                      RefusedCredentials{"wrongPassword",
                                         "Basic dmlld2VyOndyb25n"},  // viewer:wrong
                      RefusedCredentials{"unknownUser", "Basic bm9ib2R5OnZpZXdlci1wYXNz"},
                      RefusedCredentials{"noColon", "Basic dmlld2Vy"},  // viewer
                      RefusedCredentials{"notBase64", "Basic !!!!"},
                      RefusedCredentials{"otherScheme", "Bearer dmlld2VyOnZpZXdlci1wYXNz"},
                      RefusedCredentials{"schemeOnly", "Basic "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpsServiceTest, SchemeNameIsCaseInsensitive) {
    start();
    const auto res =
        get(std::string(kCatalogueRoute),
            {{"Authorization", "bASIC dmlld2VyOnZpZXdlci1wYXNz"}});  // viewer:viewer-pass
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
}

TEST_F(HttpsServiceTest, StopEndsTheTaskWithoutLogging) {
    start();
    ASSERT_TRUE(get(std::string(kCatalogueRoute)));
    stop();
    EXPECT_EQ(log->text(), std::string(kListening) + std::to_string(port) + "\n");
    EXPECT_FALSE(get(std::string(kCatalogueRoute)));
}

TEST_F(HttpsServiceTest, TakenPortIsLoggedAsError) {
    start();
    const int taken = port;
    auto second = resetOstrelLog();
    // Fails at once: nothing to wait for.
    startNetworkServer(*vault, keys, static_cast<std::uint16_t>(taken), folder->path());
    EXPECT_EQ(second->text(), "HTTPS Listening on :" + std::to_string(taken) +
                                  "\nHTTPS Error: listen tcp :" + std::to_string(taken) +
                                  ": Address already in use\n");
    EXPECT_TRUE(isOstrelRunning);
}

// Each case plants a broken pair; the service must name the problem and end by itself.
struct BrokenPair {
    const char* name;
    bool certificate;
    bool key;
    bool foreignKey;
    const char* error;
};

class HttpsBrokenPairTest : public HttpsServiceTest,
                            public ::testing::WithParamInterface<BrokenPair> {};

TEST_P(HttpsBrokenPairTest, LogsHttpsErrorAndEnds) {
    TempDir certDir;
    TempDir otherDir;
    ensureCert(certDir.path());
    ensureCert(otherDir.path());
    const auto& broken = GetParam();
    if (!broken.certificate) std::filesystem::remove(certDir.path() / kCertFileName);
    if (!broken.key) std::filesystem::remove(certDir.path() / kKeyFileName);
    if (broken.foreignKey) {
        std::filesystem::copy_file(otherDir.path() / kKeyFileName, certDir.path() / kKeyFileName,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    startNetworkServer(*vault, keys, 0, certDir.path());
    const std::string text = log->text();
    EXPECT_TRUE(text.starts_with(kListening)) << text;
    EXPECT_NE(text.find(std::string("\nHTTPS Error: ") + broken.error), std::string::npos) << text;
    EXPECT_TRUE(isOstrelRunning);
    EXPECT_TRUE(std::filesystem::exists(certDir.path() / kCertFileName) == broken.certificate);
}

INSTANTIATE_TEST_SUITE_P(Pairs, HttpsBrokenPairTest,
                         ::testing::Values(BrokenPair{"keyMissing", true, false, false, "open "},
                                           BrokenPair{"certificateMissing", false, true, false,
                                                      "open "},
                                           BrokenPair{"keyOfAnotherPair", true, true, true,
                                                      "private key does not match public key"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpsServiceTest, StopLetsARunningRequestFinish) {
    start();
    RawTlsConnection connection(port);
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(
        connection.send("GET /api/v1/files HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                        "Authorization: " +
                        basicAuth("viewer", "viewer-pass") + "\r\nExpect: 100-continue\r\n\r\n"));
    EXPECT_TRUE(connection.readUntil("\r\n\r\n").starts_with("HTTP/1.1 100 Continue"));

    // The request is inside the server now; its password check takes an Argon2id derivation.
    auto stopping = std::async(std::launch::async, [this] { stop(); });
    const std::string response = connection.readUntil("\"public.txt\"");
    EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK")) << response;
    EXPECT_NE(response.find("\"internal.doc\""), std::string::npos) << response;
    stopping.get();
    EXPECT_EQ(log->text().find("HTTPS Error"), std::string::npos);
}

// Audit rows after id, "action|details|actor", oldest first.
std::vector<std::string> auditRowsAfter(DBManager& db, const std::filesystem::path& root,
                                        std::int64_t& id) {
    EXPECT_TRUE(db.Audit().flush());
    std::vector<std::string> rows;
    sqlite3* conn = nullptr;
    const std::string path = (root / kStorageDirName / kDatabaseFileName).string();
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(conn,
                                 "SELECT id, action, details, actor FROM audit_log WHERE id > ? "
                                 "ORDER BY id",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    sqlite3_bind_int64(stmt, 1, id);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        id = sqlite3_column_int64(stmt, 0);
        std::string row;
        for (int column = 1; column <= 3; ++column) {
            row += (column > 1 ? "|" : "");
            row += reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        }
        rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
    return rows;
}

TEST_F(HttpsServiceTest, EachRequestIsAuditedWithUserResultAndAddressFailuresFolded) {
    std::int64_t seen = 0;
    (void)auditRowsAfter(*vault, folder->path(), seen);
    // A clock that stands still: all of the test falls within one minute however slow it runs.
    auditClock = [] { return std::chrono::steady_clock::time_point(std::chrono::hours(1)); };
    start();
    const std::string route(kCatalogueRoute);
    const httplib::Headers good{{"Authorization", basicAuth("viewer", "viewer-pass")}};
    const httplib::Headers wrong{{"Authorization", basicAuth("viewer", "wrong-secret-pw")}};
    const struct {
        httplib::Headers headers;
        int status;
    } requests[] = {{good, 200},  {wrong, 401}, {{}, 401},  {wrong, 401},
                    {wrong, 401}, {{}, 401},    {good, 200}};
    for (const auto& request : requests) {
        const auto res = get(route, request.headers);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, request.status);
    }
    // Every success is a row; of the failures from one address within a minute, with a name or
    // without, only the first for now.
    EXPECT_EQ(auditRowsAfter(*vault, folder->path(), seen),
              (std::vector<std::string>{"HTTPS_REQUEST|200 from 127.0.0.1|viewer",
                                        "HTTPS_REQUEST|401 from 127.0.0.1|viewer",
                                        "HTTPS_REQUEST|200 from 127.0.0.1|viewer"}));
    // The stop writes every count still held.
    stop();
    EXPECT_EQ(auditRowsAfter(*vault, folder->path(), seen),
              (std::vector<std::string>{
                  "HTTPS_REQUEST|401 from 127.0.0.1, 4 more times|(several names)"}));
}

// Long names, each different, are refused as an unknown name is, cost one row for the minute
// however many come, and that row keeps a marked part of the first name.
TEST_F(HttpsServiceTest, LongVaryingNamesAreRefusedAsUnknownAndFoldIntoOneCutRow) {
    std::int64_t seen = 0;
    (void)auditRowsAfter(*vault, folder->path(), seen);
    auditClock = [] { return std::chrono::steady_clock::time_point(std::chrono::hours(1)); };
    start();
    const std::string route(kCatalogueRoute);
    const auto refusal = [&](const std::string& name) {
        const auto res = get(route, {{"Authorization", basicAuth(name, "viewer-pass")}});
        EXPECT_TRUE(res) << httplib::to_string(res.error());
        return res ? std::to_string(res->status) + " " + res->get_header_value("WWW-Authenticate") +
                         " " + res->body
                   : std::string();
    };
    const std::string firstLong = refusal(std::string(6000, 'a'));
    const std::string unknown = refusal("nobody");
    EXPECT_EQ(unknown.substr(0, 4), "401 ");
    EXPECT_EQ(firstLong, unknown);
    for (int i = 0; i < 19; ++i)
        EXPECT_EQ(refusal(std::string(6000, 'b') + std::to_string(i)), unknown);
    const auto good = get(route, {{"Authorization", basicAuth("viewer", "viewer-pass")}});
    ASSERT_TRUE(good) << httplib::to_string(good.error());
    EXPECT_EQ(good->status, 200);
    stop();
    EXPECT_EQ(
        auditRowsAfter(*vault, folder->path(), seen),
        (std::vector<std::string>{
            "HTTPS_REQUEST|401 from 127.0.0.1|" + std::string(64, 'a') + "\u2026(cut, 6000 bytes)",
            "HTTPS_REQUEST|200 from 127.0.0.1|viewer",
            "HTTPS_REQUEST|401 from 127.0.0.1, 20 more times|(several names)"}));
}

// Requests written byte for byte, so that methods without a body and bodies without a route are
// tried as clients really send them; each asks for the connection to close after the answer, so
// that the whole answer is read without waiting out the keep-alive.
struct OtherRequest {
    const char* name;
    const char* request;
    const char* statusLine;
};

class HttpsOtherRequestTest : public HttpsServiceTest,
                              public ::testing::WithParamInterface<OtherRequest> {};

TEST_P(HttpsOtherRequestTest, IsRefusedWithAnEmptyBody) {
    start();
    RawTlsConnection connection(port);
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send(GetParam().request));
    const std::string response = connection.readUntil("<the server closes the connection>");
    EXPECT_TRUE(response.starts_with(GetParam().statusLine)) << response;
    const auto headersEnd = response.find("\r\n\r\n");
    ASSERT_NE(headersEnd, std::string::npos) << response;
    EXPECT_EQ(response.substr(headersEnd + 4), "") << response;
}

INSTANTIATE_TEST_SUITE_P(
    Refused, HttpsOtherRequestTest,
    ::testing::Values(
        OtherRequest{"postWithoutBody",
                     "POST /api/v1/files HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
                     "HTTP/1.1 405 "},
        OtherRequest{"postWithBody",
                     "POST /api/v1/files HTTP/1.1\r\nHost: a\r\nConnection: close\r\n"
                     "Content-Length: 3\r\n\r\nabc",
                     "HTTP/1.1 405 "},
        OtherRequest{"put",
                     "PUT /api/v1/files HTTP/1.1\r\nHost: a\r\nConnection: close\r\n"
                     "Content-Length: 0\r\n\r\n",
                     "HTTP/1.1 405 "},
        OtherRequest{"delete",
                     "DELETE /api/v1/files HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
                     "HTTP/1.1 405 "},
        OtherRequest{"patch",
                     "PATCH /api/v1/files HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
                     "HTTP/1.1 405 "},
        OtherRequest{"options",
                     "OPTIONS /api/v1/files HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
                     "HTTP/1.1 405 "},
        OtherRequest{"getOfRoot", "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
                     "HTTP/1.1 404 "},
        OtherRequest{"getWithTrailingSlash",
                     "GET /api/v1/files/ HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
                     "HTTP/1.1 404 "},
        OtherRequest{"getOfNeighbour",
                     "GET /api/v1/users HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
                     "HTTP/1.1 404 "},
        OtherRequest{"postElsewhere",
                     "POST /upload HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
                     "HTTP/1.1 404 "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ark
