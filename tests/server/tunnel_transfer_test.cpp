#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "protocol/base64.h"
#include "server/tunnel_sessions.h"
#include "tunnel_fixture.h"

namespace ark::testing {
namespace {

// Upload content that is easy to spot should it ever reach a file in the clear.
constexpr std::string_view kClearMark = "ARKWELL-CLEAR-UPLOAD-PATTERN-42|";

// Repeats the 32-byte mark from its start, so content of 32 bytes or more holds it whole. 65536 is
// a multiple of 32, so every full chunk starts on a fresh mark. Shorter content, such as
// marked(10), holds only a part that filesHoldingTheMark() cannot find.
std::string marked(std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = kClearMark[i % kClearMark.size()];
    return content;
}

class TunnelTransfer : public TunnelFixture {
  protected:
    // A logged-in viewer: uploads need a login.
    std::unique_ptr<TunnelClient> loggedIn() {
        // The user is added once per test, because several tests call this repeatedly to open
        // further sessions for the same login.
        if (!userAdded_) addUser("up", "pw", "viewer", 10);
        userAdded_ = true;
        auto client = connect();
        // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_EQ(client->exchange(loginRequest("up", "pw")), R"({"role":"viewer","status":"ok"})");
        return client;
    }

    // Decodes the stream after a good header: the chunks, and the message that ended it.
    struct Download {
        std::vector<std::size_t> chunkSizes;
        std::string content;
        std::string end;
    };
    // Call it only once the header reply has been taken off the connection, because a header
    // carries a status and would be mistaken for the end of the stream.
    static Download readStream(TunnelClient& client) {
        Download download;
        for (;;) {
            const std::string message = client.receive();
            auto decoded = decodeReply(message);
            // Chunk messages have no status, so the first message with one ends the stream. A
            // message that does not decode ends it too, and is kept raw so that the caller's check
            // on end shows it.
            if (!decoded || !decoded->Status.empty()) {
                download.end = message;
                return download;
            }
            auto bytes = fromBase64(decoded->Chunk);
            EXPECT_TRUE(bytes);
            // Leaves end empty, so a caller that expects a closing message fails as well.
            if (!bytes) return download;
            download.chunkSizes.push_back(bytes->size());
            download.content.append(bytes->begin(), bytes->end());
        }
    }

    // Every file of the storage folder, the database included, that holds the clear mark.
    std::vector<std::string> filesHoldingTheMark() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(storageDir())) {
            std::ifstream in(entry.path(), std::ios::binary);
            // The empty braces make the end-of-stream iterator, so the whole file is read as raw
            // bytes, whitespace included.
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            if (bytes.find(kClearMark) != std::string::npos) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    // Waits until the server has written the upload's first sealed chunk to the container's
    // temporary file, so that what is on disk mid-upload can be inspected.
    void awaitFirstSealedChunk() const {
        constexpr std::uintmax_t kNonceAndOneChunk = 12 + 4 + 65552;
        std::string seen;  // the storage folder at the last look: names and sizes
        const bool sealed = pollUntil([&] {
            seen.clear();
            bool found = false;
            for (const auto& entry : std::filesystem::directory_iterator(storageDir())) {
                std::error_code ignored;
                const auto size = std::filesystem::file_size(entry.path(), ignored);
                seen += entry.path().filename().string() + " " + std::to_string(size) + "\n";
                found = found || (entry.path().extension() == ".tmp" && size >= kNonceAndOneChunk);
            }
            return found;
        });
        ASSERT_TRUE(sealed) << "no sealed chunk on disk; the storage folder holds:\n"
                            << seen << "the tunnel's log:\n"
                            << log->text();
    }

  private:
    bool userAdded_ = false;
};

TEST_F(TunnelTransfer, DownloadStreamsOneMessagePerContainerChunk) {
    const std::string content = patterned(150000);
    const std::int64_t id = storeFile("big.bin", content, 0);
    auto client = loggedIn();
    EXPECT_EQ(client->exchange(getFileRequest(id)),
              R"({"filename":"big.bin","size":150000,"status":"ok"})");
    const Download download = readStream(*client);
    // 150000 = 65536 + 65536 + 18928, so the last message carries the short remainder.
    EXPECT_EQ(download.chunkSizes, (std::vector<std::size_t>{65536, 65536, 18928}));
    // Comparing inside EXPECT_TRUE keeps a failure from printing both 150000-byte strings.
    EXPECT_TRUE(download.content == content);
    EXPECT_EQ(download.end, R"({"status":"eof"})");
}

TEST_F(TunnelTransfer, UploadIsSealedAsItArrivesCataloguedAndDownloadsTheSame) {
    const std::string content = marked(70000);
    auto client = loggedIn();
    // The declared size is not trusted: the catalogue gets what arrived.
    EXPECT_EQ(client->exchange(uploadFileRequest("report.pdf", 999, 7)), R"({"status":"ready"})");
    client->send(chunkMessage(bytesOf(content).first(65536)));
    client->send(chunkMessage(bytesOf(content).subspan(65536)));
    ASSERT_NO_FATAL_FAILURE(awaitFirstSealedChunk());
    EXPECT_EQ(filesHoldingTheMark(), std::vector<std::string>{});
    client->send(statusMessage(status::kEof));
    EXPECT_EQ(client->receive(), R"({"status":"ok"})");

    const Rows rows = query("SELECT id, stored_name, file_size, min_access_level FROM files");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][2], "70000");
    EXPECT_EQ(rows[0][3], "7");
    EXPECT_EQ(storedFiles(), std::vector<std::string>{rows[0][1]});  // the container alone
    EXPECT_EQ(rows[0][1].rfind("enc_", 0), 0u);
    EXPECT_EQ(filesHoldingTheMark(), std::vector<std::string>{});

    EXPECT_EQ(client->exchange(getFileRequest(std::stoll(rows[0][0]))),
              R"({"filename":"report.pdf","size":70000,"status":"ok"})");
    const Download download = readStream(*client);
    EXPECT_TRUE(download.content == content);
    EXPECT_EQ(download.end, R"({"status":"eof"})");
}

// Chunk messages in another JSON form go the general way, each decoded into the storage of the
// one before, shorter ones after longer: the container holds exactly what was sent. (A spaced
// message of a whole 64 KiB block would be longer than a frame may be.)
TEST_F(TunnelTransfer, ChunkMessagesInAnyJsonFormAreStoredTheSame) {
    const std::string content = marked(60000 + 1000 + 2);
    const auto base64Of = [&](std::size_t from, std::size_t size) {
        return std::string(toBase64(bytesOf(content).subspan(from, size)).view());
    };
    auto client = loggedIn();
    EXPECT_EQ(client->exchange(uploadFileRequest("other.bin", 61002, 1)), R"({"status":"ready"})");
    client->send(R"({ "chunk" : ")" + base64Of(0, 60000) + R"(" })");
    client->send(R"({"Chunk":")" + base64Of(60000, 1000) + R"("})");
    client->send(R"({"chunk":")" + base64Of(61000, 2) + R"(", "status":""})");
    client->send(statusMessage(status::kEof));
    EXPECT_EQ(client->receive(), R"({"status":"ok"})");

    EXPECT_EQ(client->exchange(getFileRequest(std::stoll(scalar("SELECT id FROM files")))),
              R"({"filename":"other.bin","size":61002,"status":"ok"})");
    const Download download = readStream(*client);
    EXPECT_EQ(download.chunkSizes, (std::vector<std::size_t>{61002}));
    EXPECT_TRUE(download.content == content);
    EXPECT_EQ(download.end, R"({"status":"eof"})");
}

TEST_F(TunnelTransfer, EmptyFileGoesUpAndComesBack) {
    auto client = loggedIn();
    EXPECT_EQ(client->exchange(uploadFileRequest("empty.txt", 0, 1)), R"({"status":"ready"})");
    // No chunk message is sent at all: "eof" straight after "ready" is a complete upload of zero
    // bytes.
    client->send(statusMessage(status::kEof));
    EXPECT_EQ(client->receive(), R"({"status":"ok"})");
    const std::string id = scalar("SELECT id FROM files");
    EXPECT_EQ(scalar("SELECT file_size FROM files"), "0");

    EXPECT_EQ(client->exchange(getFileRequest(std::stoll(id))),
              R"({"filename":"empty.txt","size":0,"status":"ok"})");
    // The end message follows the header directly, with no empty chunk between them.
    EXPECT_EQ(client->receive(), R"({"status":"eof"})");
}

TEST_F(TunnelTransfer, NamesKeepOnlyTheirLastElement) {
    auto client = loggedIn();
    // Both slash and backslash count as separators, even mixed in one name: "dir/sub\mixed.txt" is
    // catalogued as "mixed.txt".
    for (const char* name : {"../../escape.txt", "..\\..\\windows.txt", "dir/sub\\mixed.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(client->exchange(uploadFileRequest(name, 1, 1)), R"({"status":"ready"})");
        client->send(chunkMessage(Bytes{'x'}));
        client->send(statusMessage(status::kEof));
        EXPECT_EQ(client->receive(), R"({"status":"ok"})");
    }
    auto files = decodeFileList(client->exchange(listFilesRequest()));
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 3u);
    // The list comes back in reverse order of upload, so the last name sent is first.
    EXPECT_EQ((*files)[0].OriginalName, "mixed.txt");
    EXPECT_EQ((*files)[1].OriginalName, "windows.txt");
    EXPECT_EQ((*files)[2].OriginalName, "escape.txt");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "escape.txt"));
    EXPECT_FALSE(std::filesystem::exists(storageDir() / "escape.txt"));
    EXPECT_EQ(storedFiles().size(), 3u);
}

// The client sends its stream after "ready" whatever the name: the refusal follows the stream.
TEST_F(TunnelTransfer, NamesWithoutAFileNameAreRefusedAfterTheStream) {
    auto client = loggedIn();
    // In each of these the part after the last separator is empty, "." or "..": "dir/" leaves
    // nothing and "a\.." leaves "..".
    for (const char* name : {"", ".", "..", "dir/", "a\\..", "x/."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(client->exchange(uploadFileRequest(name, 1, 1)), R"({"status":"ready"})");
        client->send(chunkMessage(Bytes{'x'}));
        client->send(statusMessage(status::kEof));
        auto reply = decodeReply(client->receive());
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Status, "error");
        EXPECT_NE(reply->Error, "");
    }
    // "null" is the reply for an empty list. That it arrives on the same connection also shows
    // that six refusals did not end the session.
    EXPECT_EQ(client->exchange(listFilesRequest()), "null");
    EXPECT_TRUE(storedFiles().empty());
}

// Streams that do not end with "eof" leave nothing behind.
struct BrokenUpload {
    const char* name;
    // What the client sends after "ready" and one good chunk.
    std::function<void(TunnelClient&, const SecretBytes& key)> sendRest;
    bool connectionClosed;  // after the error reply
};

TEST_F(TunnelTransfer, BrokenUploadStreamsLeaveNothingBehind) {
    const BrokenUpload cases[] = {
        {"cut after two chunks",
         [](TunnelClient& client, const SecretBytes&) {
             client.send(chunkMessage(bytesOf(marked(65536))));
             client.finishSending();
         },
         true},
        {"frame with a bad tag",
         [](TunnelClient& client, const SecretBytes& key) {
             auto gcm = AesGcm::create(key);
             Bytes frame = sealFrame(*gcm, chunkMessage(bytesOf(marked(10)))).value();
             frame.back() ^= 1;
             client.sendRaw(frame);
         },
         true},
        {"length out of range",
         [](TunnelClient& client, const SecretBytes&) {
             client.sendRaw(Bytes{0, 0, 0, 3, 1, 2, 3});
         },
         true},
        // Refused at its length field: the server does not wait for the body.
        {"length one above a whole chunk's frame, 87,425",
         [](TunnelClient& client, const SecretBytes&) {
             client.sendRaw(Bytes{0, 1, 0x55, 0x81, 1, 2, 3});
         },
         true},
        // The stream is still read to its end message before the refusal.
        {"message that is not JSON",
         [](TunnelClient& client, const SecretBytes&) {
             client.send("{\"chunk\":");
             client.send(chunkMessage(bytesOf(marked(10))));
             client.send(statusMessage(status::kEof));
         },
         false},
        {"chunk that is not Base64",
         [](TunnelClient& client, const SecretBytes&) {
             client.send(R"({"chunk":"a b="})");
             client.send(statusMessage(status::kEof));
         },
         false},
        {"cancelled",
         [](TunnelClient& client, const SecretBytes&) {
             client.send(statusMessage(status::kCancel));
         },
         false},
        {"cancelled with chunks still being sealed",
         [](TunnelClient& client, const SecretBytes&) {
             for (int i = 0; i < 4; ++i) client.send(chunkMessage(bytesOf(marked(65536))));
             client.send(statusMessage(status::kCancel));
         },
         false},
    };
    auto admin = loggedIn();
    for (const BrokenUpload& broken : cases) {
        SCOPED_TRACE(broken.name);
        auto client = loggedIn();
        EXPECT_EQ(client->exchange(uploadFileRequest("partial.bin", 200000, 1)),
                  R"({"status":"ready"})");
        client->send(chunkMessage(bytesOf(marked(65536))));
        client->send(chunkMessage(bytesOf(marked(100))));
        ASSERT_NO_FATAL_FAILURE(awaitFirstSealedChunk());
        EXPECT_EQ(filesHoldingTheMark(), std::vector<std::string>{});
        broken.sendRest(*client, sessionKey);
        // The error reply is written after the partial container has been removed.
        auto reply = decodeReply(client->receive());
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Status, "error");
        EXPECT_NE(reply->Error, "");
        if (broken.connectionClosed) {
            EXPECT_TRUE(client->closedByServer());
        } else {
            EXPECT_EQ(client->exchange(listFilesRequest()), "null");  // the session goes on
        }
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), "0");
        EXPECT_TRUE(storedFiles().empty());
        EXPECT_EQ(filesHoldingTheMark(), std::vector<std::string>{});
    }
}

// A container that cannot be streamed whole ends the download with an error, never "eof".
struct DamagedContainer {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
    // Sizes of the chunks the client must still receive before the error; empty when not even the
    // first can be read.
    std::vector<std::size_t> chunksBefore;
    // Two chunks, 65536 and 4464 bytes, so chunk 1 is the last one unless a case sets another
    // size.
    std::size_t size = 70000;
};

TEST_F(TunnelTransfer, DamagedContainersEndTheStreamWithAnError) {
    const std::size_t secondChunk = 12 + 4 + 65552;  // offset of chunk 1's length field
    // Offset of chunk 3's length field, counting from 0: 12 + 3 * 65556 = 196680.
    const std::size_t fourthChunk = 12 + 3 * (4 + 65552);
    const DamagedContainer cases[] = {
        {"missing", [](const auto& path) { std::filesystem::remove(path); }, {}},
        {"flipped byte in chunk 1",
         [&](const auto& path) {
             // 10 bytes on is past the 4-byte length field and 6 bytes into the sealed data, so
             // the length still reads correctly and opening the chunk fails.
             rewrite(path, [&](std::string& b) { b[secondChunk + 10] ^= 1; });
         },
         {65536}},
        {"length field above 65552",
         [&](const auto& path) {
             // The bytes are 65553 in big-endian order, one above the limit. The count of 4 is
             // needed because the literal contains zero bytes.
             rewrite(path,
                     [&](std::string& b) { b.replace(secondChunk, 4, "\x00\x01\x00\x11", 4); });
         },
         {65536}},
        {"cut at a chunk boundary",
         [&](const auto& path) { rewrite(path, [&](std::string& b) { b.resize(secondChunk); }); },
         {65536}},
        {"cut inside chunk 1",
         [&](const auto& path) {
             // Leaves the length field of chunk 1 and 96 bytes of its sealed data.
             rewrite(path, [&](std::string& b) { b.resize(secondChunk + 100); });
         },
         {65536}},
        // The chunks after it are being read ahead while the ones before are sent.
        {"flipped byte in chunk 3 of 6",
         [&](const auto& path) {
             // Chunks 0 to 2 are intact and must all arrive, even if the damage is found while
             // they are still being sent.
             rewrite(path, [&](std::string& b) { b[fourthChunk + 10] ^= 1; });
         },
         {65536, 65536, 65536},
         6 * 65536 - 1000},
    };
    auto client = loggedIn();
    for (const DamagedContainer& damaged : cases) {
        SCOPED_TRACE(damaged.name);
        const std::int64_t id = storeFile("damaged.bin", patterned(damaged.size), 0);
        damaged.damage(storageDir() / containerOf(id));
        // The header reports success and the full size even when the container is missing or cut,
        // so a client learns of the damage only from the message that ends the stream.
        EXPECT_EQ(client->exchange(getFileRequest(id)), R"({"filename":"damaged.bin","size":)" +
                                                            std::to_string(damaged.size) +
                                                            R"(,"status":"ok"})");
        const Download download = readStream(*client);
        EXPECT_EQ(download.chunkSizes, damaged.chunksBefore);
        auto end = decodeReply(download.end);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->Status, "error");
        EXPECT_NE(end->Error, "");
    }
    // The catalogue rows outlive the damage to their containers, so the list is not empty.
    EXPECT_NE(client->exchange(listFilesRequest()), "null");  // the session goes on
}

// A peer that dies in the middle of a download, while the next chunks are read and sealed ahead
// of the socket: the session ends and gives its slot back, and the server serves the next one.
TEST_F(TunnelTransfer, PeerDyingMidDownloadEndsOnlyItsSession) {
    // Far more than the socket buffers hold, so the server is still sending when the peer goes.
    const std::string content = patterned(256 * 65536);
    // 256 chunks of 65536 bytes make the 16777216 expected in the header.
    const std::int64_t id = storeFile("large.bin", content, 0);
    auto client = loggedIn();
    EXPECT_EQ(client->exchange(getFileRequest(id)),
              R"({"filename":"large.bin","size":16777216,"status":"ok"})");
    // Takes a single chunk, which proves that the stream is under way before the connection is
    // cut.
    auto first = decodeReply(client->receive());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Chunk, toBase64(bytesOf(content.substr(0, 65536))));
    client->cut();
    // True only if no session is left running within the minute. Waiting here also ensures that
    // the next login starts after the broken session has ended.
    EXPECT_TRUE(tunnelSessions().waitUntilNoneRun(std::chrono::steady_clock::now() +
                                                  std::chrono::minutes(1)));

    auto next = loggedIn();
    EXPECT_EQ(next->exchange(getFileRequest(id)),
              R"({"filename":"large.bin","size":16777216,"status":"ok"})");
    const Download download = readStream(*next);
    // A full download by a new session shows that the aborted one left the container and the
    // server usable.
    EXPECT_EQ(download.content, content);
    EXPECT_EQ(download.end, R"({"status":"eof"})");
}

}  // namespace
}  // namespace ark::testing
