/*
 * Checks base64 encoding and strict decoding from both directions. Round trips show that encoder
 * and decoder agree. A table then feeds each text to the decoder that returns a new buffer and to
 * the one that writes into the caller's storage, expecting the same bytes or the same error from
 * both. The last test follows the storage's address from one decode to the next.
 */
#include "protocol/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ark {
namespace {

TEST(Base64, RoundTripsEveryPaddingLength) {
    // Lengths 0 to 5 meet each remainder of three twice: 0 and 3 need no padding, 1 and 4 need two
    // characters of it, 2 and 5 need one.
    for (std::size_t n = 0; n <= 5; ++n) {
        SecretBytes bytes(n);
        for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(0xf0 + i);
        auto back = fromBase64(toBase64(bytes));
        ASSERT_TRUE(back) << n;
        EXPECT_EQ(*back, bytes);
    }
    // The 16 bits split into 111110, 111111 and 1111 filled up to 111100, that is 62, 63 and 60,
    // so one short text holds both '+' and '/'.
    EXPECT_EQ(toBase64(Bytes{0xfb, 0xff}).view(), "+/8=");
}

TEST(Base64, RefusesAnythingButCanonicalText) {
    for (const char* text : {"AQI", "AQ=D", "A QI", "AQID\n", "AQ-_", "====", "AQ\x80=", "=AQI"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(fromBase64(text));
    }
    EXPECT_TRUE(isBase64Alphabet("azAZ09+/"));
    EXPECT_FALSE(isBase64Alphabet("AQ=="));
    // The length is given because a string built from the bare literal would end at the NUL and
    // leave only "A", which is in the alphabet.
    EXPECT_FALSE(isBase64Alphabet(std::string("A\0B", 3)));
}

struct DecodingCase {
    const char* name;
    std::string text;
    std::optional<Bytes> bytes;  // none: refused with error
    std::string error = {};
};

void PrintTo(const DecodingCase& c, std::ostream* out) {
    *out << c.name;
}

class Base64Decoding : public ::testing::TestWithParam<DecodingCase> {};

// Both decoders, the one into reused storage after it held a longer text, give the same answer.
TEST_P(Base64Decoding, AcceptsCanonicalTextOnly) {
    const DecodingCase& c = GetParam();
    // No accepted row decodes to more than five bytes, so a decoder that did not shrink the
    // storage would leave 0xee bytes behind.
    SecretBytes reused(100, 0xee);
    const Status into = fromBase64Into(c.text, reused);
    const auto fresh = fromBase64(c.text);
    if (!c.bytes) {
        ASSERT_FALSE(fresh);
        EXPECT_EQ(fresh.error().message, c.error);
        ASSERT_FALSE(into);
        EXPECT_EQ(into.error().message, c.error);
        return;
    }
    ASSERT_TRUE(fresh) << fresh.error().message;
    EXPECT_EQ(Bytes(fresh->begin(), fresh->end()), *c.bytes);
    ASSERT_TRUE(into) << into.error().message;
    EXPECT_EQ(Bytes(reused.begin(), reused.end()), *c.bytes);
}

// The length is judged first: "AQID\n" has five characters and gets this error although the
// newline is foreign too, while "A===" has four and is refused for its characters.
constexpr const char* kBadLength = "illegal base64 data: bad length";
constexpr const char* kBadCharacter = "illegal base64 data: bad character";

// In "AR==" the R is 17, or 010001: its top two bits finish the byte 0x01 and the other four are
// dropped. The far-in case has 404 characters, a multiple of four, so only the '*' can refuse it.
INSTANTIATE_TEST_SUITE_P(
    Base64, Base64Decoding,
    ::testing::Values(
        DecodingCase{"Empty", "", Bytes{}},
        DecodingCase{"TwoPaddingCharacters", "AQ==", Bytes{0x01}},
        DecodingCase{"OnePaddingCharacter", "AQI=", Bytes{0x01, 0x02}},
        DecodingCase{"NoPadding", "AQID", Bytes{0x01, 0x02, 0x03}},
        DecodingCase{"PaddedAfterWholeGroups", "+/8A+/8=", Bytes{0xfb, 0xff, 0x00, 0xfb, 0xff}},
        // Bits under the padding are dropped, not checked, as ever.
        DecodingCase{"SpareBitsUnderPadding", "AR==", Bytes{0x01}},
        DecodingCase{"PaddingLeftOff", "AQ", std::nullopt, kBadLength},
        DecodingCase{"OneCharacterTooMany", "AQIDB", std::nullopt, kBadLength},
        DecodingCase{"TrailingNewline", "AQID\n", std::nullopt, kBadLength},
        DecodingCase{"ThreePaddingCharacters", "A===", std::nullopt, kBadCharacter},
        DecodingCase{"PaddingOnly", "====", std::nullopt, kBadCharacter},
        DecodingCase{"PaddingInTheMiddle", "AQ==AQID", std::nullopt, kBadCharacter},
        DecodingCase{"PaddingFirst", "=AQI", std::nullopt, kBadCharacter},
        DecodingCase{"LeadingSpace", " AQI", std::nullopt, kBadCharacter},
        DecodingCase{"TrailingSpace", "AQI ", std::nullopt, kBadCharacter},
        DecodingCase{"TabInside", "AQ\tD", std::nullopt, kBadCharacter},
        DecodingCase{"UrlSafeAlphabet", "AQ-_", std::nullopt, kBadCharacter},
        DecodingCase{"NulInside", std::string("AQ\0D", 4), std::nullopt, kBadCharacter},
        DecodingCase{"ByteAboveAscii", "AQ\x80=", std::nullopt, kBadCharacter},
        DecodingCase{"BadCharacterFarIn", std::string(400, 'A') + "*AAA", std::nullopt,
                     kBadCharacter}),
    [](const auto& info) { return std::string(info.param.name); });

// A reader decodes chunk after chunk into one buffer: it is not given up between them.
TEST(Base64, DecodingIntoStorageKeepsItsRoom) {
    const SecretText whole = toBase64(SecretBytes(3000, 0x5a));
    SecretBytes storage;
    ASSERT_TRUE(fromBase64Into(whole.view(), storage));
    const std::uint8_t* room = storage.data();
    // Shrinking to two bytes is the step at which the memory could be given up.
    ASSERT_TRUE(fromBase64Into("AQI=", storage));
    EXPECT_EQ(storage, (SecretBytes{0x01, 0x02}));
    ASSERT_TRUE(fromBase64Into(whole.view(), storage));
    EXPECT_EQ(storage.data(), room);
    EXPECT_EQ(storage, SecretBytes(3000, 0x5a));
}

}  // namespace
}  // namespace ark
