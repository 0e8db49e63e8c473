#pragma once

// The primitives of the documented key hierarchy, straight on OpenSSL's EVP API and libargon2,
// so that the reader shares no code with the program it checks.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace level_reader {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
template <class T>
using Outcome = std::expected<T, std::string>;

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

// Byte strings as the document writes them.
Bytes Ascii(std::string_view text);
Bytes Concat(std::initializer_list<ByteView> parts);
Bytes U64Be(std::uint64_t value);
Bytes U8(std::uint8_t value);
Bytes LengthPrefixed(ByteView bytes);  // lp(x)

std::string ToHex(ByteView bytes);
// Two digits per byte, either case.
Outcome<Bytes> FromHex(std::string_view hex);

Bytes Sha256(ByteView data);
// HKDF-SHA-256, extract then expand, no salt, 32 bytes.
Bytes Hkdf(ByteView ikm, ByteView info);
// pub(k) = X25519(k, 9).
Bytes X25519Public(ByteView privateKey);
// X25519(k, u); refuses an all-zero result (u of small order).
Outcome<Bytes> X25519Shared(ByteView privateKey, ByteView peerPublic);

// nonce ‖ AES-256-GCM ciphertext ‖ tag, with the nonce given (the tests' fixed ones).
Bytes SealWithNonce(ByteView key, ByteView nonce, ByteView message, ByteView aad);
// The inverse of Seal; every failure is the one error the document names.
Outcome<Bytes> Open(ByteView key, ByteView blob, ByteView aad);
// One AES-256-GCM open of ciphertext ‖ tag under an explicit nonce (a container chunk).
Outcome<Bytes> OpenWithNonce(ByteView key, ByteView nonce, ByteView sealed, ByteView aad);

// Argon2id, version 0x13, t = 2, m = 65536 KiB, p = 4, 32 bytes: the key-encryption key.
Bytes PasswordKey(std::string_view password, ByteView salt);

}  // namespace level_reader
