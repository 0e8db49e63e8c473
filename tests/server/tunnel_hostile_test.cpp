#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tunnel_fixture.h"

namespace ark::testing {
namespace {

Bytes lengthOnly(std::uint32_t length, std::size_t extra = 0) {
    Bytes bytes{std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
                std::uint8_t(length)};
    bytes.resize(4 + extra, 0x5a);
    return bytes;
}

struct HostileRequest {
    const char* name;
    std::function<Bytes(const SecretBytes& sessionKey)> frame;
};

Bytes sealedUnder(std::span<const std::uint8_t> key, std::string_view message) {
    auto gcm = AesGcm::create(key);
    return sealFrame(*gcm, message).value();
}

using TunnelHostileFrames = TunnelFixture;

TEST_F(TunnelHostileFrames, CloseOnlyTheirOwnSession) {
    const HostileRequest cases[] = {
        {"L = 0", [](const SecretBytes&) { return lengthOnly(0); }},
        {"L = 3", [](const SecretBytes&) { return lengthOnly(3, 3); }},
        {"L = 11", [](const SecretBytes&) { return lengthOnly(11, 11); }},
        {"L = 4,294,967,295", [](const SecretBytes&) { return lengthOnly(0xffffffffu, 64); }},
        {"L above the server's limit",
         [](const SecretBytes&) { return lengthOnly(kServerFrameLimit + 1, 64); }},
        {"L = 20, no room for a tag", [](const SecretBytes&) { return lengthOnly(20, 20); }},
        {"bad tag",
         [](const SecretBytes& key) {
             Bytes frame = sealedUnder(key, listFilesRequest());
             frame.back() ^= 0x80;
             return frame;
         }},
        {"another key",
         [](const SecretBytes&) { return sealedUnder(newSessionKey(), listFilesRequest()); }},
    };
    storeFile("zero.txt", "0", 0);
    auto bystander = connect();
    for (const HostileRequest& hostile : cases) {
        SCOPED_TRACE(hostile.name);
        auto client = connect();
        client->sendRaw(hostile.frame(sessionKey));
        EXPECT_TRUE(client->closedByServer());
        auto files = decodeFileList(bystander->exchange(listFilesRequest()));
        ASSERT_TRUE(files);
        EXPECT_EQ(files->size(), 1u);
    }
    auto newcomer = connect();
    EXPECT_NE(newcomer->exchange(listFilesRequest()), "null");
}

// nlohmann copies and compares values recursively: a payload nested as deep as a frame allows
// must only ever be moved, or it takes the whole server down with the session's stack.
TEST_F(TunnelHostileFrames, DeeplyNestedPayloadDoesNotExhaustTheStack) {
    const std::string head = R"({"cmd":"list_files","payload":)";
    const std::size_t depth = (kServerFrameLimit - kNonceSize - kTagSize - head.size() - 1) / 2;
    const std::string request = head + std::string(depth, '[') + std::string(depth, ']') + "}";
    auto client = connect();
    EXPECT_EQ(client->exchange(request), "null");
    EXPECT_EQ(client->exchange(listFilesRequest()), "null");
}

}  // namespace
}  // namespace ark::testing
