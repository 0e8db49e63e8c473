#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/crypto/secret_bytes.h"
#include "core/error.h"

namespace ark {

// The format-2 users.wrapped_key: the account's private key sealed under its password's KEK,
// bound to the account's name.
[[nodiscard]] Result<Bytes> WrapAccountKey(std::span<const std::uint8_t> passwordKey,
                                           std::span<const std::uint8_t> accountKey,
                                           std::string_view username);
// Fails with kAuthFailed on a wrong password, another account's wrapping or a format-1 one.
[[nodiscard]] Result<SecretBytes> UnwrapAccountKey(std::span<const std::uint8_t> passwordKey,
                                                   std::span<const std::uint8_t> wrapped,
                                                   std::string_view username);

}  // namespace ark
