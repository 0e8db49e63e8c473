#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/crypto/secret_bytes.h"

namespace ark {

// HKDF-SHA-256, extract then expand, no salt, 32 bytes: every key derivation of the vault.
[[nodiscard]] SecretBytes Hkdf(std::span<const std::uint8_t> ikm,
                               std::span<const std::uint8_t> info);
[[nodiscard]] SecretBytes Hkdf(std::span<const std::uint8_t> ikm, std::string_view info);

}  // namespace ark
