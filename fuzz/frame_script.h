#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/crypto/crypto.h"
#include "core/crypto/secret_bytes.h"
#include "fuzz_input.h"
#include "protocol/frame.h"

namespace ark::fuzz {

// The same session key on both ends of every fuzzed stream.
inline const SecretBytes& sessionKey() {
    static const SecretBytes key(kKeySize, 0x5a);
    return key;
}

// A byte stream of one tunnel direction built from the input: parts of raw bytes, parts sealed
// into frames with the session key (which get past the tag check) and sealed frames with one bit
// flipped. Each part is a kind byte followed by a part of the input.
inline Bytes frameScript(Input input) {
    auto gcm = AesGcm::create(sessionKey());
    if (!gcm) std::abort();
    Bytes stream;
    while (!input.empty()) {
        const std::uint8_t kind = input.byte() % 3;
        const auto part = input.part();
        if (kind == 0) {
            stream.insert(stream.end(), part.begin(), part.end());
            continue;
        }
        auto frame = sealFrame(
            *gcm, std::string_view(reinterpret_cast<const char*>(part.data()), part.size()));
        if (!frame) std::abort();
        if (kind == 2) (*frame)[part.size() % frame->size()] ^= 0x01;
        stream.insert(stream.end(), frame->begin(), frame->end());
    }
    return stream;
}

}  // namespace ark::fuzz
