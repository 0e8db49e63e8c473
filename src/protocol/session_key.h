#pragma once

#include <string>
#include <string_view>

#include "core/crypto/secret_bytes.h"
#include "core/error.h"

namespace ark {

inline constexpr std::size_t kSessionKeySize = 32;

// 32 bytes from the system's secure source, drawn once per start of the tunnel.
[[nodiscard]] SecretBytes newSessionKey();
// The operator's form of the key: 64 lower-case hex digits.
[[nodiscard]] std::string sessionKeyHex(const SecretBytes& key);
// Takes exactly 64 hex digits of either case; refuses anything else.
[[nodiscard]] Result<SecretBytes> parseSessionKey(std::string_view text);
// The client's form: hex digits of either case for a 16-, 24- or 32-byte AES-GCM key.
// "invalid hex key" for an odd number of digits or a character that is no hex digit.
[[nodiscard]] Result<SecretBytes> parseTunnelKey(std::string_view text);

}  // namespace ark
