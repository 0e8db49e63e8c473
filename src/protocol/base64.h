#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/secret_bytes.h"
#include "core/secret_text.h"

namespace ark {

// Standard Base64 (RFC 4648, "+" and "/", padded), on OpenSSL's codec. What passes through here
// is file data or credentials, so both sides are wiped when freed.
[[nodiscard]] SecretText toBase64(std::span<const std::uint8_t> data);
// True when every character is one of the 64 letters of the alphabet (no padding, no blanks).
[[nodiscard]] bool isBase64Alphabet(std::string_view text);
// Refuses anything but canonical padded Base64: other characters, white space, bad length.
[[nodiscard]] Result<SecretBytes> fromBase64(std::string_view text);

}  // namespace ark
