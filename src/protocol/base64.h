#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/crypto/secret_bytes.h"
#include "core/crypto/secret_text.h"
#include "core/error.h"

namespace ark {

// Standard Base64 (RFC 4648, "+" and "/", padded), on OpenSSL's codec. What passes through here
// is file data or credentials, so both sides are wiped when freed.
[[nodiscard]] SecretText toBase64(std::span<const std::uint8_t> data);
// The length of the Base64 text of size bytes.
[[nodiscard]] constexpr std::size_t base64Size(std::size_t size) {
    return 4 * ((size + 2) / 3);
}
// Writes the Base64 text of data straight into out, which must be base64Size(data.size()) long.
void toBase64Into(std::span<const std::uint8_t> data, std::span<std::uint8_t> out);

// True when every character is one of the 64 letters of the alphabet (no padding, no blanks).
[[nodiscard]] bool isBase64Alphabet(std::string_view text);
// Refuses anything but canonical padded Base64: other characters, white space, bad length.
[[nodiscard]] Result<SecretBytes> fromBase64(std::string_view text);
// The same into out, whose storage is reused.
[[nodiscard]] Status fromBase64Into(std::string_view text, SecretBytes& out);
// The number of bytes canonical text decodes to, refused as fromBase64 refuses. Checking and
// decoding are apart so that a reader can look at a message on one thread and decode it on
// another without checking it twice.
[[nodiscard]] Result<std::size_t> base64DecodedSize(std::string_view text);
// Decodes text that base64DecodedSize accepted (giving decodedSize) into out, whose storage is
// reused.
[[nodiscard]] Status decodeCheckedBase64(std::string_view text, std::size_t decodedSize,
                                         SecretBytes& out);

}  // namespace ark
