#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <functional>
#include <string>
#include <vector>

#include "tunnel_fixture.h"

namespace ark::testing {
namespace {

// What the client sends for one exchange: the request and, for an upload, the stream it sends
// once "ready" came (chunk messages and the end message).
struct ClientExchange {
    std::string request;
    std::vector<std::string> stream;
};

// Plays one exchange counting frames the way the client does: one reply; after a good download
// header the stream messages up to the one whose status ends the file; after "ready" the stream
// and then one reply.
std::vector<std::string> play(TunnelClient& client, const ClientExchange& exchange) {
    std::vector<std::string> replies{client.exchange(exchange.request)};
    const auto first = decodeReply(replies.front());
    if (!first) return replies;
    const std::string command = decodeRequest(exchange.request).Cmd;
    if (command == cmd::kGetFile && first->Status == status::kOk) {
        for (;;) {
            replies.push_back(client.receive());
            const auto message = decodeReply(replies.back());
            if (!message || !message->Status.empty()) break;
        }
    } else if (command == cmd::kUploadFile && first->Status == status::kReady) {
        for (const std::string& message : exchange.stream) client.send(message);
        replies.push_back(client.receive());
    }
    return replies;
}

constexpr std::string_view kAnyChunk = "<chunk>";

bool matches(std::string_view expected, const std::string& reply) {
    if (expected == kAnyChunk) return reply.starts_with(R"({"chunk":")");
    return reply == expected;
}

// The administrator below the top level is "warden", of level 7.
enum class Who { Anonymous, Viewer, Admin, LowerAdmin };

// Lowers the process's file size limit for one exchange, so that the server's writes fail the
// way they do on a full disk.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
};

struct FailurePath {
    const char* name;
    Who who;
    // Prepares the vault (damage, limits) and returns the exchange; whatever it returns as the
    // guard lives until the exchange is over.
    std::function<ClientExchange(std::shared_ptr<void>& guard)> prepare;
    // The replies as the client reads them; kAnyChunk stands for any chunk message.
    std::vector<std::string_view> expected;
};

// Played over each kind of connection: TLS carries the same frames, and binary chunks take the
// place of chunk messages one for one, so every way must keep the same count.
class TunnelExchanges : public TunnelFixture, public ::testing::WithParamInterface<Carriage> {
  protected:
    std::string expectedList(Who who) {
        if (who == Who::Anonymous) return "null";  // whatever levels the catalogue holds
        auto files = db().GetFiles(who == Who::LowerAdmin ? 7 : 10, *keys);
        return fileListReply(files ? *files : std::vector<FileRecord>{});
    }
};

constexpr std::string_view kEof = R"({"status":"eof"})";
constexpr std::string_view kCancelled = R"({"error":"Upload cancelled","status":"error"})";
constexpr std::string_view kInvalid = R"({"error":"Invalid","status":"error"})";
// Any error reply: the texts of damaged containers and refused uploads are the system's own.
constexpr std::string_view kSomeError = "<error>";
// add_user's kind of error: an "error" text and no "status".
constexpr std::string_view kSomeBareError = "<bare error>";

bool matchesReply(std::string_view expected, const std::string& reply) {
    const auto decoded = decodeReply(reply);
    if (expected == kSomeError) {
        return decoded && decoded->Status == status::kError && !decoded->Error.empty();
    }
    if (expected == kSomeBareError) {
        return decoded && decoded->Status.empty() && !decoded->Error.empty();
    }
    return matches(expected, reply);
}

// Every failure path of the server, each played with the client's own frame count on a
// connection that has already been through the ones before it; the next exchange on the same
// connection must get its own answer.
TEST_P(TunnelExchanges, EveryFailureKeepsTheNextExchangeInStep) {
    addUser("root", "pw", "admin", 10);
    addUser("viewer", "pw", "viewer", 10);
    addUser("warden", "pw", "admin", 7);
    const std::string content = patterned(70000);
    const std::int64_t secret = storeFile("secret.txt", "s", 7);
    const std::size_t secondChunk = 12 + 4 + 65552;  // offset of chunk 1's length field

    // A stored file of level 0, damaged by change before it is fetched.
    const auto damagedDownload = [&](std::function<void(const std::filesystem::path&)> change) {
        const std::int64_t id = storeFile("damaged.bin", content, 0);
        change(storageDir() / containerOf(id));
        return ClientExchange{std::string(getFileRequest(id)), {}};
    };
    const auto upload = [&](std::string name, std::vector<std::string> stream,
                            std::int64_t level = 1) {
        return ClientExchange{std::string(uploadFileRequest(name, 70000, level)),
                              std::move(stream)};
    };
    const std::string firstChunk(chunkMessage(bytesOf(content).first(65536)));
    const std::string lastChunk(chunkMessage(bytesOf(content).subspan(65536)));
    const std::string eof = statusMessage(status::kEof);
    const std::string cancel = statusMessage(status::kCancel);
    const auto simple = [](std::string_view request) {
        return [request = std::string(request)](std::shared_ptr<void>&) {
            return ClientExchange{request, {}};
        };
    };

    const FailurePath paths[] = {
        // login
        {"wrong password", Who::Viewer, simple(loginRequest("root", "wrong")), {kInvalid}},
        {"unknown user", Who::Anonymous, simple(loginRequest("nobody", "pw")), {kInvalid}},
        {"name over 256 bytes",
         Who::Anonymous,
         simple(loginRequest(std::string(60000, 'n'), "pw")),
         {kInvalid}},
        // admin commands refused
        {"list_users, anonymous", Who::Anonymous, simple(listUsersRequest()), {kRefused}},
        {"delete_file, viewer", Who::Viewer, simple(deleteFileRequest(secret)), {kRefused}},
        {"add_user, viewer",
         Who::Viewer,
         simple(addUserRequest("m", "pw", "admin", 10)),
         {kRefused}},
        {"update_user, viewer",
         Who::Viewer,
         simple(updateUserRequest("viewer", "admin", 10)),
         {kRefused}},
        {"reset_password, viewer",
         Who::Viewer,
         simple(resetPasswordRequest("root", "x")),
         {kRefused}},
        {"delete_user, viewer", Who::Viewer, simple(deleteUserRequest("root")), {kRefused}},
        // levels out of range
        {"add_user level 11",
         Who::Admin,
         simple(addUserRequest("m", "pw", "admin", 11)),
         {kSomeBareError}},
        {"add_user level 0",
         Who::Admin,
         simple(addUserRequest("m", "pw", "viewer", 0)),
         {kSomeBareError}},
        {"add_user, name over 256 bytes",
         Who::Admin,
         simple(addUserRequest(std::string(257, 'm'), "pw", "viewer", 1)),
         {R"({"error":"a user name is at most 256 bytes"})"}},
        {"update_user level -1",
         Who::Admin,
         simple(updateUserRequest("viewer", "viewer", -1)),
         {kSomeBareError}},
        {"update_user level 11",
         Who::Admin,
         simple(updateUserRequest("root", "admin", 11)),
         {kSomeBareError}},
        // levels above the administrator's own
        {"add_user above own level",
         Who::LowerAdmin,
         simple(addUserRequest("m", "pw", "viewer", 10)),
         {R"({"error":"cannot grant level 10 above your own level 7"})"}},
        {"update_user above own level",
         Who::LowerAdmin,
         simple(updateUserRequest("viewer", "viewer", 8)),
         {R"({"error":"cannot grant level 8 above your own level 7"})"}},
        {"reset_password above own level",
         Who::LowerAdmin,
         simple(resetPasswordRequest("root", "x")),
         {R"({"error":"cannot grant level 10 above your own level 7"})"}},
        // downloads
        {"get_file denied",
         Who::Anonymous,
         simple(getFileRequest(secret)),
         {R"({"error":"Access Denied","status":"error"})"}},
        {"get_file not found",
         Who::Admin,
         simple(getFileRequest(999999)),
         {R"({"error":"Not Found","status":"error"})"}},
        {"container missing",
         Who::Viewer,
         [&](std::shared_ptr<void>&) {
             return damagedDownload([](const auto& path) { std::filesystem::remove(path); });
         },
         {R"({"filename":"damaged.bin","size":70000,"status":"ok"})", kSomeError}},
        {"chunk 1 damaged",
         Who::Admin,
         [&](std::shared_ptr<void>&) {
             return damagedDownload([&](const auto& path) {
                 rewrite(path, [&](std::string& b) { b[secondChunk + 10] ^= 1; });
             });
         },
         {R"({"filename":"damaged.bin","size":70000,"status":"ok"})", kAnyChunk, kSomeError}},
        {"container cut at a chunk boundary",
         Who::Viewer,
         [&](std::shared_ptr<void>&) {
             return damagedDownload([&](const auto& path) {
                 rewrite(path, [&](std::string& b) { b.resize(secondChunk); });
             });
         },
         {R"({"filename":"damaged.bin","size":70000,"status":"ok"})", kAnyChunk, kSomeError}},
        {"row whose keys this session does not hold",
         Who::Admin,
         [&](std::shared_ptr<void>&) {
             const std::int64_t id = storeFile("keyed.bin", content, 0);
             query(
                 "INSERT INTO file_keys (file_id, generation, step, sealed_key) "
                 "VALUES (?, 1, 1, ?)",
                 {std::to_string(id), std::string(184, 'b')});
             return ClientExchange{std::string(getFileRequest(id)), {}};
         },
         {R"({"error":"no key for this file's level","status":"error"})"}},
        {"catalogue size below the container's",
         Who::Admin,
         [&](std::shared_ptr<void>&) {
             const std::int64_t id = storeFile("longer.bin", content, 0);
             query("UPDATE files SET file_size=10 WHERE id=?", {std::to_string(id)});
             return ClientExchange{std::string(getFileRequest(id)), {}};
         },
         {R"({"filename":"longer.bin","size":10,"status":"ok"})", kAnyChunk, kAnyChunk, kEof}},
        // uploads
        {"upload before login",
         Who::Anonymous,
         [&](std::shared_ptr<void>&) {
             return upload("a.bin", {firstChunk, eof});
         },
         {kRefused}},
        {"upload named \"..\"",
         Who::Viewer,
         [&](std::shared_ptr<void>&) {
             return upload("..", {firstChunk, lastChunk, eof});
         },
         {kReady, kSomeError}},
        {"upload named \".\"",
         Who::Admin,
         [&](std::shared_ptr<void>&) { return upload("dir/.", {eof}); },
         {kReady, kSomeError}},
        {"upload named \"\"",
         Who::Viewer,
         [&](std::shared_ptr<void>&) {
             return upload("", {firstChunk, eof});
         },
         {kReady, kSomeError}},
        {"upload of level 0",
         Who::Viewer,
         [&](std::shared_ptr<void>&) {
             return upload("low.bin", {firstChunk, lastChunk, eof}, 0);
         },
         {kReady, kSomeError}},
        {"upload of level 11",
         Who::Admin,
         [&](std::shared_ptr<void>&) {
             return upload("high.bin", {firstChunk, lastChunk, eof}, 11);
         },
         {kReady, kSomeError}},
        {"upload cancelled",
         Who::Viewer,
         [&](std::shared_ptr<void>&) {
             return upload("c.bin", {firstChunk, cancel});
         },
         {kReady, kCancelled}},
        {"refused upload cancelled",
         Who::Admin,
         [&](std::shared_ptr<void>&) {
             return upload("..", {firstChunk, cancel});
         },
         {kReady, kCancelled}},
        {"upload with a chunk that is not Base64",
         Who::Viewer,
         [&](std::shared_ptr<void>&) {
             return upload("b.bin", {firstChunk, R"({"chunk":"a b="})", lastChunk, eof});
         },
         {kReady, kSomeError}},
        {"container cannot be created",
         Who::Admin,
         [&](std::shared_ptr<void>& guard) {
             guard = std::make_shared<FileSizeLimit>(4);  // not even the base nonce fits
             return upload("full.bin", {firstChunk, lastChunk, eof});
         },
         {kReady, kSomeError}},
        {"disk full in the middle of the stream",
         Who::Viewer,
         [&](std::shared_ptr<void>& guard) {
             guard = std::make_shared<FileSizeLimit>(100000);  // one sealed chunk fits
             return upload("full.bin", {firstChunk, firstChunk, lastChunk, eof});
         },
         {kReady, kSomeError}},
        {"catalogue refuses the entry",
         Who::Viewer,
         [&](std::shared_ptr<void>& guard) {
             query(
                 "CREATE TRIGGER no_files BEFORE INSERT ON files BEGIN "
                 "SELECT RAISE(ABORT, 'catalogue full'); END");
             guard = std::shared_ptr<void>(this, [this](void*) { query("DROP TRIGGER no_files"); });
             return upload("late.bin", {firstChunk, lastChunk, eof});
         },
         {kReady, kSomeError}},
    };

    std::unique_ptr<TunnelClient> clients[] = {connect(GetParam()), connect(GetParam()),
                                               connect(GetParam()), connect(GetParam())};
    TunnelClient& viewer = *clients[static_cast<int>(Who::Viewer)];
    TunnelClient& admin = *clients[static_cast<int>(Who::Admin)];
    TunnelClient& lowerAdmin = *clients[static_cast<int>(Who::LowerAdmin)];
    ASSERT_EQ(viewer.exchange(loginRequest("viewer", "pw")), R"({"role":"viewer","status":"ok"})");
    ASSERT_EQ(admin.exchange(loginRequest("root", "pw")), R"({"role":"admin","status":"ok"})");
    ASSERT_EQ(lowerAdmin.exchange(loginRequest("warden", "pw")),
              R"({"role":"admin","status":"ok"})");

    for (const FailurePath& path : paths) {
        SCOPED_TRACE(path.name);
        TunnelClient& client = *clients[static_cast<int>(path.who)];
        const Rows catalogueBefore = query("SELECT id FROM files");
        const Rows usersBefore = query("SELECT * FROM users");
        std::vector<std::string> replies;
        {
            std::shared_ptr<void> guard;
            const ClientExchange exchange = path.prepare(guard);
            const std::vector<std::string> filesBefore = storedFiles();
            replies = play(client, exchange);
            if (decodeRequest(exchange.request).Cmd == cmd::kUploadFile) {
                // Nothing of a failed upload stays behind, before the reply already.
                EXPECT_EQ(storedFiles(), filesBefore);
                EXPECT_EQ(query("SELECT id FROM files"), catalogueBefore);
            }
        }
        EXPECT_EQ(query("SELECT * FROM users"), usersBefore);
        ASSERT_EQ(replies.size(), path.expected.size()) << ::testing::PrintToString(replies);
        for (std::size_t i = 0; i < replies.size(); ++i) {
            EXPECT_TRUE(matchesReply(path.expected[i], replies[i]))
                << "reply " << i << ": " << replies[i];
        }
        EXPECT_EQ(client.exchange(listFilesRequest()), expectedList(path.who));
    }
    // The table's chunks went as binary frames exactly where both ends agreed on them.
    EXPECT_EQ(admin.binaryChunks() > 0, GetParam() == Carriage::TlsBinary);
    EXPECT_EQ(viewer.binaryChunks() > 0, GetParam() == Carriage::TlsBinary);
}

INSTANTIATE_TEST_SUITE_P(Channels, TunnelExchanges,
                         ::testing::Values(Carriage::Plain, Carriage::Tls, Carriage::TlsBinary),
                         [](const auto& info) { return carriageName(info.param); });

}  // namespace
}  // namespace ark::testing
