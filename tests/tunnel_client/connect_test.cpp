/*
 * Checks how connectTunnel treats the session key and the address it is given. Malformed keys are
 * tried against a host that cannot be reached, so the error alone tells which check came first.
 * The other tests use the fixture's real server. A successful connect says nothing about the key
 * there, so they go on to an exchange, whose outcome does.
 */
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

// 16- and 24-byte keys make AES-128/192-GCM; the server's key is 32 bytes, so it cannot open
// their frames and closes the connection.
TEST_F(Connect, ShorterKeysConnectButTheServerDropsThem) {
    for (const std::size_t digits : {32u, 48u}) {
        SCOPED_TRACE(digits);
        auto client = connectTunnel(address(), keyHex().substr(0, digits));
        ASSERT_TRUE(client) << client.error().message;
        // The mismatch shows at the first exchange, since connecting succeeds with either key.
        auto files = (*client)->listFiles();
        ASSERT_FALSE(files);
        EXPECT_EQ(files.error().message, "EOF");
        EXPECT_FALSE((*client)->isOpen());
        // Every later exchange fails at once with the error that ended the connection.
        auto again = (*client)->login("x", "y");
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message, "EOF");
    }
}

TEST_F(Connect, ReportsTheNetworkError) {
    closeListener();
    auto client = connectTunnel(address(), keyHex());
    ASSERT_FALSE(client);
    EXPECT_THAT(client.error().message, HasSubstr("refused"));
    // The listener is still closed, so this message, rather than a refusal, shows that the address
    // is examined before a connection is tried.
    auto noPort = connectTunnel("127.0.0.1", keyHex());
    ASSERT_FALSE(noPort);
    EXPECT_THAT(noPort.error().message, HasSubstr("missing port"));
}

}  // namespace
}  // namespace ark::testing
