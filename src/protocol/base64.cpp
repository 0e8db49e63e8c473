#include "protocol/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace ark {

SecretText toBase64(std::span<const std::uint8_t> data) {
    SecretText text;
    toBase64Into(data, text.writableBytes(base64Size(data.size())));
    return text;
}

void toBase64Into(std::span<const std::uint8_t> data, std::span<std::uint8_t> out) {
    // EVP_EncodeBlock takes an int length: feed it in pieces that stay far below that.
    constexpr std::size_t kPiece = 3 * (1u << 20);
    std::size_t in = 0;
    std::size_t written = 0;
    while (in < data.size()) {
        const std::size_t n = std::min(kPiece, data.size() - in);
        written += static_cast<std::size_t>(
            EVP_EncodeBlock(out.data() + written, data.data() + in, static_cast<int>(n)));
        in += n;
    }
}

namespace {

// 1 for a character outside the alphabet, else 0.
std::uint8_t notBase64Letter(unsigned char c) {
    const bool letter = static_cast<unsigned char>((c | 0x20) - 'a') < 26;
    const bool digit = static_cast<unsigned char>(c - '0') < 10;
    return !(letter | digit | (c == '+') | (c == '/'));
}

}  // namespace

// Chunk texts of the tunnel pass through here whole: fixed-size blocks of branch-free tests let
// the compiler check many characters per instruction.
bool isBase64Alphabet(std::string_view text) {
    constexpr std::size_t kBlock = 64;
    const auto* chars = reinterpret_cast<const unsigned char*>(text.data());
    std::uint8_t bad = 0;
    std::size_t i = 0;
    for (; bad == 0 && i + kBlock <= text.size(); i += kBlock) {
        for (std::size_t k = 0; k < kBlock; ++k) bad |= notBase64Letter(chars[i + k]);
    }
    for (; i < text.size(); ++i) bad |= notBase64Letter(chars[i]);
    return bad == 0;
}

Result<std::size_t> base64DecodedSize(std::string_view text) {
    if (text.size() % 4 != 0) return fail("illegal base64 data: bad length");
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    if (!isBase64Alphabet(text.substr(0, text.size() - padding))) {
        return fail("illegal base64 data: bad character");
    }
    return text.size() / 4 * 3 - padding;
}

Status decodeCheckedBase64(std::string_view text, std::size_t decodedSize, SecretBytes& out) {
    // EVP_DecodeBlock writes the padding as zero bytes, then they are cut off.
    out.resize(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return fail("illegal base64 data");
    out.resize(decodedSize);
    return {};
}

Status fromBase64Into(std::string_view text, SecretBytes& out) {
    auto size = base64DecodedSize(text);
    if (!size) return std::unexpected(size.error());
    return decodeCheckedBase64(text, *size, out);
}

Result<SecretBytes> fromBase64(std::string_view text) {
    SecretBytes bytes;
    if (auto decoded = fromBase64Into(text, bytes); !decoded) {
        return std::unexpected(decoded.error());
    }
    return bytes;
}

}  // namespace ark
