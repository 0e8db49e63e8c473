#include "protocol/session_key.h"

#include "core/crypto.h"

namespace ark {

SecretBytes newSessionKey() {
    return GenerateSecretBytes(kSessionKeySize);
}

std::string sessionKeyHex(const SecretBytes& key) {
    return toHex(key);
}

Result<SecretBytes> parseSessionKey(std::string_view text) {
    if (text.size() != 2 * kSessionKeySize) {
        return fail("session key must be " + std::to_string(2 * kSessionKeySize) + " hex digits");
    }
    Bytes bytes = fromHexPrefix(text);
    SecretBytes key(bytes.begin(), bytes.end());
    SecureZero(bytes);
    if (key.size() != kSessionKeySize) return fail("invalid hex key");
    return key;
}

}  // namespace ark
