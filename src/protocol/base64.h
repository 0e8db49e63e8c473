#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/secret_bytes.h"

namespace ark {

// Standard Base64 (RFC 4648, "+" and "/", padded), on OpenSSL's codec.
[[nodiscard]] std::string toBase64(std::span<const std::uint8_t> data);
// Refuses anything but canonical padded Base64: other characters, white space, bad length.
[[nodiscard]] Result<Bytes> fromBase64(std::string_view text);

}  // namespace ark
