#include "protocol/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace ark {
namespace {

TEST(Base64, RoundTripsEveryPaddingLength) {
    for (std::size_t n = 0; n <= 5; ++n) {
        SecretBytes bytes(n);
        for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(0xf0 + i);
        auto back = fromBase64(toBase64(bytes));
        ASSERT_TRUE(back) << n;
        EXPECT_EQ(*back, bytes);
    }
    EXPECT_EQ(toBase64(Bytes{0xfb, 0xff}).view(), "+/8=");
}

TEST(Base64, RefusesAnythingButCanonicalText) {
    for (const char* text : {"AQI", "AQ=D", "A QI", "AQID\n", "AQ-_", "====", "AQ\x80=", "=AQI"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(fromBase64(text));
    }
    EXPECT_TRUE(isBase64Alphabet("azAZ09+/"));
    EXPECT_FALSE(isBase64Alphabet("AQ=="));
    EXPECT_FALSE(isBase64Alphabet(std::string("A\0B", 3)));
}

}  // namespace
}  // namespace ark
