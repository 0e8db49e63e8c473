#include "protocol/session_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace ark {
namespace {

TEST(SessionKey, IsThirtyTwoFreshBytesShownAsLowerCaseHex) {
    const SecretBytes key = newSessionKey();
    ASSERT_EQ(key.size(), 32u);
    EXPECT_NE(key, newSessionKey());
    const std::string hex = sessionKeyHex(key);
    ASSERT_EQ(hex.size(), 64u);
    EXPECT_TRUE(std::all_of(hex.begin(), hex.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
    }));
}

TEST(SessionKey, ReadsBackFromEitherCase) {
    const SecretBytes key = newSessionKey();
    std::string hex = sessionKeyHex(key);
    auto lower = parseSessionKey(hex);
    ASSERT_TRUE(lower) << lower.error().message;
    EXPECT_EQ(*lower, key);
    std::transform(hex.begin(), hex.end(), hex.begin(), [](char c) { return std::toupper(c); });
    auto upper = parseSessionKey(hex);
    ASSERT_TRUE(upper) << upper.error().message;
    EXPECT_EQ(*upper, key);
}

TEST(SessionKey, RefusesEverythingButSixtyFourHexDigits) {
    const std::string good(64, 'a');
    const std::string cases[] = {
        "",
        good.substr(1),                                            // 63 digits
        good + "a",                                                // 65 digits
        good.substr(2) + "0g",                                     // not a hex digit at the end
        "g" + good.substr(1),                                      // nor at the start
        good.substr(1) + " ",                                      // trailing blank
        good.substr(32) + std::string(1, '\0') + good.substr(33),  // NUL inside
        std::string(32, 'a'),                                      // a 16-byte key
    };
    for (const std::string& text : cases) {
        EXPECT_FALSE(parseSessionKey(text)) << "accepted: " << text;
    }
}

}  // namespace
}  // namespace ark
