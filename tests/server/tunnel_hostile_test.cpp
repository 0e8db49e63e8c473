/*
 * Sends the tunnel server frames of wrong length, frames that do not open and requests of extreme
 * structure, and checks what becomes of the sessions. Frames are built either as a bare length
 * with filler bytes or as text sealed with AES-GCM, and go out raw where the framing itself is
 * under test. A frame the server cannot accept ends its own session, whereas a request that opens
 * but does not decode leaves the session running. A login raises the permitted frame length, so
 * the limits are tried before and after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tunnel_fixture.h"

namespace ark::testing {
namespace {

// Writes the length as four bytes, highest first, then extra filler bytes whose number need not
// match it. lengthOnly(20, 20) gives 00 00 00 14 and twenty times 5a, a complete frame with
// senseless content.
Bytes lengthOnly(std::uint32_t length, std::size_t extra = 0) {
    Bytes bytes{std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
                std::uint8_t(length)};
    bytes.resize(4 + extra, 0x5a);
    return bytes;
}

// The builder is handed the session key for the cases that must seal a real frame; the others
// ignore it.
struct HostileRequest {
    const char* name;
    std::function<Bytes(const SecretBytes& sessionKey)> frame;
};

// Takes the key as an argument so that a test can also seal under one that the server does not
// hold.
Bytes sealedUnder(std::span<const std::uint8_t> key, std::string_view message) {
    auto gcm = AesGcm::create(key);
    return sealFrame(*gcm, message).value();
}

// A sealed list_files request, padded with a string payload to a frame length of exactly length.
Bytes sealedOfLength(std::span<const std::uint8_t> key, std::uint32_t length) {
    const std::string head = R"({"cmd":"list_files","payload":")";
    const std::string tail = R"("})";
    // The length counts nonce, text and tag but not its own four bytes. Head and tail are 31 and 2
    // bytes, so a length of 65,536 leaves 65,503 less nonce and tag for the padding. The length
    // must cover these parts, as the unsigned difference would wrap below zero.
    const std::size_t padding = length - kNonceSize - kTagSize - head.size() - tail.size();
    Bytes frame = sealedUnder(key, head + std::string(padding, 'x') + tail);
    EXPECT_EQ(frame.size(), 4 + std::size_t{length});
    return frame;
}

using TunnelHostileFrames = TunnelFixture;

// Frames may be 64 KiB long before a login and, after it, as long as the frame of a chunk
// message with a whole chunk of file data; one byte more ends the session.
TEST_F(TunnelHostileFrames, FrameLengthsAreBoundedBeforeAndAfterALogin) {
    addUser("alice", "pw", "viewer", 10);
    storeFile("one.txt", "1", 1);
    const std::string aliceList = fileListReply(*db().GetFiles(10, *keys));
    const struct {
        const char* name;
        bool loggedIn;
        std::uint32_t length;
        bool served;
    } cases[] = {
        {"64 KiB before a login", false, 64 * 1024, true},
        {"64 KiB + 1 before a login", false, 64 * 1024 + 1, false},
        {"87,424 after a login", true, 87424, true},
        {"87,425 after a login", true, 87425, false},
        {"1 MiB after a login", true, 1024 * 1024, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = connect();
        if (c.loggedIn) {
            ASSERT_EQ(client->exchange(loginRequest("alice", "pw")),
                      R"({"role":"viewer","status":"ok"})");
        }
        // The request is the same valid one in all cases, so that only its length decides the
        // outcome.
        const Bytes frame = sealedOfLength(sessionKey, c.length);
        if (c.served) {
            client->sendRaw(frame);
            // An anonymous session gets "null" for its list: the frame was accepted and the
            // request answered, though there are no files to show without a login.
            EXPECT_EQ(client->receive(), c.loggedIn ? aliceList : "null");
        } else {
            client->sendRawUntilRefused(frame);
            EXPECT_TRUE(client->closedByServer());
        }
    }
}

TEST_F(TunnelHostileFrames, CloseOnlyTheirOwnSession) {
    // None of these clients logs in. The short lengths come with as many bytes as they announce,
    // so the server is not left waiting for more. The huge ones come with only 64 bytes and have
    // to be refused on the length alone, since the rest never arrives.
    const HostileRequest cases[] = {
        {"L = 0", [](const SecretBytes&) { return lengthOnly(0); }},
        {"L = 3", [](const SecretBytes&) { return lengthOnly(3, 3); }},
        {"L = 11", [](const SecretBytes&) { return lengthOnly(11, 11); }},
        {"L = 4,294,967,295", [](const SecretBytes&) { return lengthOnly(0xffffffffu, 64); }},
        {"L above 1 MiB", [](const SecretBytes&) { return lengthOnly(1024 * 1024 + 1, 64); }},
        {"L above 64 KiB before a login",
         [](const SecretBytes&) { return lengthOnly(64 * 1024 + 1, 64); }},
        {"a whole sealed frame above 64 KiB before a login",
         [](const SecretBytes& key) { return sealedOfLength(key, 64 * 1024 + 1); }},
        {"L = 20, no room for a tag", [](const SecretBytes&) { return lengthOnly(20, 20); }},
        {"bad tag",
         [](const SecretBytes& key) {
             Bytes frame = sealedUnder(key, listFilesRequest());
             // One flipped bit is enough for GCM to reject the frame, whichever part of it the
             // last byte belongs to.
             frame.back() ^= 0x80;
             return frame;
         }},
        {"another key",
         [](const SecretBytes&) { return sealedUnder(newSessionKey(), listFilesRequest()); }},
    };
    addUser("alice", "pw", "viewer", 10);
    storeFile("one.txt", "1", 1);
    // Logged in before the first hostile frame and kept open through all of them, to show that
    // other sessions are not disturbed.
    auto bystander = connect();
    ASSERT_EQ(bystander->exchange(loginRequest("alice", "pw")),
              R"({"role":"viewer","status":"ok"})");
    for (const HostileRequest& hostile : cases) {
        SCOPED_TRACE(hostile.name);
        auto client = connect();
        client->sendRaw(hostile.frame(sessionKey));
        EXPECT_TRUE(client->closedByServer());
        auto files = decodeFileList(bystander->exchange(listFilesRequest()));
        ASSERT_TRUE(files);
        EXPECT_EQ(files->size(), 1u);
    }
    // A fresh connection and login after all the cases show that the server still takes new
    // sessions.
    auto newcomer = connect();
    EXPECT_EQ(newcomer->exchange(loginRequest("alice", "pw")),
              R"({"role":"viewer","status":"ok"})");
    EXPECT_EQ(newcomer->exchange(listFilesRequest()), bystander->exchange(listFilesRequest()));
}

// Requests of the largest size a session accepts, built to cost the most once parsed. They are
// refused before parsing, as text that does not decode: no reply, and the session reads on.
TEST_F(TunnelHostileFrames, StructureBeyondTheBoundsGetsNoReply) {
    // The bytes left for a payload once nonce, tag and the request around it are taken off the
    // limit.
    const auto room = [](std::uint32_t limit) {
        return limit - kNonceSize - kTagSize - listFilesWith("").size();
    };
    // Half the bytes open arrays and half close them; an odd size loses one byte, so 101 gives 50
    // of each.
    const auto nestedArrays = [](std::size_t size) {
        return std::string(size / 2, '[') + std::string(size / 2, ']');
    };
    // Each step adds two bytes and the closing bracket needs one, hence the 3. A size of 7 gives
    // [0,0,0], which fills it exactly.
    const auto zeros = [](std::size_t size) {
        std::string list = "[0";
        while (list.size() + 3 <= size) list += ",0";
        return list + "]";
    };
    // Each level costs six bytes, five to open and one to close, and the innermost 0 one more,
    // hence the 7. A size of 13 gives two levels.
    const auto nestedObjects = [](std::size_t size) {
        std::string open, close;
        while (open.size() + close.size() + 7 <= size) {
            open += R"({"a":)";
            close += "}";
        }
        return open + "0" + close;
    };
    addUser("alice", "pw", "viewer", 10);
    storeFile("one.txt", "1", 1);
    const std::string anonymousList = "null";
    const std::string aliceList = fileListReply(*db().GetFiles(10, *keys));

    auto anonymous = connect();
    auto alice = connect();
    ASSERT_EQ(alice->exchange(loginRequest("alice", "pw")), R"({"role":"viewer","status":"ok"})");
    // Holds references, so the clients and the expected lists have to outlive the loop. Each
    // session is filled up to its own limit.
    const struct {
        TunnelClient& client;
        std::uint32_t limit;
        const std::string& list;
    } sessions[] = {{*anonymous, kPreLoginFrameLimit, anonymousList},
                    {*alice, kServerFrameLimit, aliceList}};
    for (const auto& session : sessions) {
        for (const auto& payload : {nestedArrays(room(session.limit)), zeros(room(session.limit)),
                                    nestedObjects(room(session.limit))}) {
            SCOPED_TRACE(payload.substr(0, 12) + " ... " + std::to_string(payload.size()));
            session.client.send(listFilesWith(payload));
            // A closed session could not answer this plain request, and the next payload goes over
            // the same connection.
            EXPECT_EQ(session.client.exchange(listFilesRequest()), session.list);
        }
    }
}

}  // namespace
}  // namespace ark::testing
