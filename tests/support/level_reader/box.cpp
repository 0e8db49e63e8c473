/*
 * Seals a message to an X25519 public key and opens it again. The first 32 bytes of a box are the
 * ephemeral public key, from which OpenBox recomputes the shared secret and so the key BoxWith
 * sealed under.
 */
#include "box.h"

namespace level_reader {

Bytes BoxKey(ByteView shared, ByteView ephemeralPublic, ByteView recipient) {
    return Hkdf(shared, Concat({Ascii("arkwell box v1"), ephemeralPublic, recipient}));
}

Outcome<Bytes> BoxWith(ByteView ephemeral, ByteView nonce, ByteView recipient, ByteView message,
                       ByteView aad) {
    const Bytes ephemeralPublic = X25519Public(ephemeral);
    auto shared = X25519Shared(ephemeral, recipient);
    if (!shared) return std::unexpected(shared.error());
    const Bytes key = BoxKey(*shared, ephemeralPublic, recipient);
    return Concat({ephemeralPublic, SealWithNonce(key, nonce, message, aad)});
}

Outcome<Bytes> OpenBox(ByteView privateKey, ByteView recipient, ByteView box, ByteView aad) {
    // Comes first because the split at byte 32 below needs that many bytes; a box of exactly
    // kBoxOverhead bytes passes and carries an empty message.
    if (box.size() < kBoxOverhead || recipient.size() != kKeySize) {
        return std::unexpected("box: too short");
    }
    const ByteView ephemeralPublic = box.first(32);
    auto shared = X25519Shared(privateKey, ephemeralPublic);
    if (!shared) return std::unexpected(shared.error());
    return Open(BoxKey(*shared, ephemeralPublic, recipient), box.subspan(32), aad);
}

}  // namespace level_reader
