#pragma once

// Sealing to an X25519 public key: E ‖ Seal(HKDF(X25519(e, P), "arkwell box v1" ‖ E ‖ P), m, aad).

#include "primitives.h"

namespace level_reader {

inline constexpr std::size_t kBoxOverhead = 32 + kNonceSize + kTagSize;

// The box with the ephemeral key and nonce given, as the fixed vectors have them.
Outcome<Bytes> BoxWith(ByteView ephemeral, ByteView nonce, ByteView recipient, ByteView message,
                       ByteView aad);
// recipient is the public key as stored: one that does not belong to privateKey fails the box.
Outcome<Bytes> OpenBox(ByteView privateKey, ByteView recipient, ByteView box, ByteView aad);

// The box key of a shared secret, for the vectors that pin it.
Bytes BoxKey(ByteView shared, ByteView ephemeralPublic, ByteView recipient);

}  // namespace level_reader
