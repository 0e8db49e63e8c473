#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>

#include "client_fixture.h"

namespace ark::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct RefusedKey {
    const char* name;
    std::string key;
    std::string error;
    friend void PrintTo(const RefusedKey& c, std::ostream* out) { *out << c.name; }
};

class KeyRefusal : public ::testing::TestWithParam<RefusedKey> {};

// The address cannot be reached: an error about the key shows that nothing was attempted.
TEST_P(KeyRefusal, ComesBeforeAnyConnection) {
    auto client = connectTunnel("no-such-host.invalid:9000", GetParam().key);
    ASSERT_FALSE(client);
    EXPECT_THAT(client.error().message, StartsWith(GetParam().error));
}

const std::string kLengthRefusal = "session key must be 32, 48 or 64 hex digits";

// The hex check comes before the length check: 63 digits fail as hex because a byte takes two,
// while 66 valid digits pass as hex and are refused for their count. EvenWithG has 62 + 2 = 64
// characters, a permitted length, so the g alone causes its error.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyRefusal,
    ::testing::Values(RefusedKey{"OddLength", std::string(63, 'a'), "invalid hex key"},
                      RefusedKey{"LetterG", "g", "invalid hex key"},
                      RefusedKey{"EvenWithG", std::string(62, 'a') + "0g", "invalid hex key"},
                      RefusedKey{"Blank", std::string(64, 'a') + "  ", "invalid hex key"},
                      RefusedKey{"TenDigits", "0123456789", kLengthRefusal},
                      RefusedKey{"Empty", "", kLengthRefusal},
                      RefusedKey{"SixtySixDigits", std::string(66, 'b'), kLengthRefusal}),
    [](const auto& info) { return info.param.name; });

class Connect : public ClientFixture {};

TEST_F(Connect, TakesTheKeyInEitherLetterCase) {
    addUser("root", "root-password", "admin", 10);
    std::string upper = keyHex();
    std::ranges::transform(upper, upper.begin(), [](char c) { return std::toupper(c); });
    // If upper-casing changed nothing, both rounds would try the same text and prove nothing about
    // letter case.
    ASSERT_NE(upper, keyHex());
    for (const std::string& key : {keyHex(), upper}) {
        auto client = connectTunnel(address(), key);
        ASSERT_TRUE(client) << client.error().message;
        auto role = (*client)->login("root", "root-password");
        ASSERT_TRUE(role) << role.error().message;
        EXPECT_EQ(*role, "admin");
        (*client)->hangUp();
    }
}

// The server cannot open frames under another key and closes the connection at the first one:
// the key of an earlier start of the server, or a 16- or 24-byte key (AES-128/192-GCM, where the
// server's is 32 bytes). The client names the key as the likely cause, and the server goes on
// serving a client that holds its key.
TEST_F(Connect, AKeyTheServerCannotOpenIsNamedAsTheLikelyCause) {
    addUser("root", "root-password", "admin", 10);
    const std::string earlierKey = sessionKeyHex(newSessionKey());
    for (const std::string& key : {earlierKey, keyHex().substr(0, 32), keyHex().substr(0, 48)}) {
        SCOPED_TRACE(key.size());
        auto client = connectTunnel(address(), key);
        ASSERT_TRUE(client) << client.error().message;
        auto role = (*client)->login("root", "root-password");
        ASSERT_FALSE(role);
        EXPECT_THAT(role.error().message,
                    StartsWith("the server closed the connection right after our first frame"));
        EXPECT_THAT(role.error().message,
                    HasSubstr("the session key does not match this server's current one"));
        EXPECT_FALSE((*client)->hasAnswered());
        EXPECT_FALSE((*client)->isOpen());
        // Every later exchange fails at once with the error that ended the connection.
        auto again = (*client)->listFiles();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message, role.error().message);
    }
    ark::TunnelClient& right = connectClient();
    EXPECT_FALSE(right.hasAnswered());
    auto role = right.login("root", "root-password");
    ASSERT_TRUE(role) << role.error().message;
    EXPECT_TRUE(right.hasAnswered());
}

// A refused login is an answer too: the peer holds the key.
TEST_F(Connect, AFailedLoginIsAnAnswer) {
    ark::TunnelClient& client = connectClient();
    auto role = client.login("nobody", "wrong");
    ASSERT_FALSE(role);
    EXPECT_EQ(role.error().message, "Invalid");
    EXPECT_TRUE(client.hasAnswered());
    EXPECT_TRUE(client.isOpen());
}

TEST_F(Connect, ReportsTheNetworkError) {
    closeListener();
    auto client = connectTunnel(address(), keyHex());
    ASSERT_FALSE(client);
    EXPECT_THAT(client.error().message, HasSubstr("refused"));
    EXPECT_THAT(client.error().message, HasSubstr("nothing listens there"));
    auto noPort = connectTunnel("127.0.0.1", keyHex());
    ASSERT_FALSE(noPort);
    EXPECT_THAT(noPort.error().message, HasSubstr("missing port"));
}

}  // namespace
}  // namespace ark::testing
