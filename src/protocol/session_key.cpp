/*
 * Makes session keys and converts them to and from hex. Both parsers copy the decoded bytes into a
 * SecretBytes and wipe the plain buffer before judging the result, so a rejected key is wiped too.
 */
#include "protocol/session_key.h"

#include "core/crypto/crypto.h"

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
    // The text has 64 characters here, so fewer than 32 decoded bytes means that some were not hex
    // digits.
    if (key.size() != kSessionKeySize) return fail("invalid hex key");
    return key;
}

Result<SecretBytes> parseTunnelKey(std::string_view text) {
    Bytes bytes = fromHexPrefix(text);
    SecretBytes key(bytes.begin(), bytes.end());
    SecureZero(bytes);
    if (text.size() % 2 != 0 || 2 * key.size() != text.size()) return fail("invalid hex key");
    if (key.size() != 16 && key.size() != 24 && key.size() != 32) {
        return fail("session key must be 32, 48 or 64 hex digits (16, 24 or 32 bytes), not " +
                    std::to_string(text.size()));
    }
    return key;
}

}  // namespace ark
