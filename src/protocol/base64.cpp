#include "protocol/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

namespace ark {

std::string toBase64(std::span<const std::uint8_t> data) {
    std::string text(4 * ((data.size() + 2) / 3), '\0');
    // EVP_EncodeBlock takes an int length: feed it in pieces that stay far below that.
    constexpr std::size_t kPiece = 3 * (1u << 20);
    std::size_t in = 0;
    std::size_t out = 0;
    while (in < data.size()) {
        const std::size_t n = std::min(kPiece, data.size() - in);
        out += static_cast<std::size_t>(
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data() + out), data.data() + in,
                            static_cast<int>(n)));
        in += n;
    }
    return text;
}

namespace {

// A table, not a chain of comparisons: chunk texts of the tunnel pass through here whole.
constexpr std::array<bool, 256> kAlphabet = [] {
    std::array<bool, 256> table{};
    for (char c = 'A'; c <= 'Z'; ++c) table[static_cast<unsigned char>(c)] = true;
    for (char c = 'a'; c <= 'z'; ++c) table[static_cast<unsigned char>(c)] = true;
    for (char c = '0'; c <= '9'; ++c) table[static_cast<unsigned char>(c)] = true;
    table['+'] = table['/'] = true;
    return table;
}();

}  // namespace

bool isBase64Alphabet(std::string_view text) {
    bool all = true;
    for (const char c : text) all &= kAlphabet[static_cast<unsigned char>(c)];
    return all;
}

Result<Bytes> fromBase64(std::string_view text) {
    if (text.size() % 4 != 0) return fail("illegal base64 data: bad length");
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    const std::string_view body = text.substr(0, text.size() - padding);
    if (!isBase64Alphabet(body)) {
        return fail("illegal base64 data: bad character");
    }
    Bytes bytes(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return fail("illegal base64 data");
    // EVP_DecodeBlock counts the padding as zero bytes.
    bytes.resize(static_cast<std::size_t>(n) - padding);
    return bytes;
}

}  // namespace ark
