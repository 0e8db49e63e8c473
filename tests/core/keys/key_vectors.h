/*
 * Builds the byte strings that the key tests use as inputs and expected values, either as key
 * material or as plain bytes.
 */
#pragma once

#include <cstdint>
#include <string_view>

#include "core/crypto/crypto.h"
#include "core/crypto/secret_bytes.h"

namespace ark::testing {

// n bytes counting up from first: "00..1f" is Counting(0x00, 32).
inline SecretBytes Counting(std::uint8_t first, std::size_t n) {
    SecretBytes bytes(n);
    // Wraps past ff: Counting(0xff, 2) gives ff and 00.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

inline SecretBytes Repeated(std::uint8_t value, std::size_t n) {
    return SecretBytes(n, value);
}

inline Bytes Hex(std::string_view text) {
    return fromHexPrefix(text);
}

inline Bytes Text(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

}  // namespace ark::testing
