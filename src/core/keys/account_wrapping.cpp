/*
 * Seals and opens an account's private key under its password key; both directions must build the
 * same associated data from the username, so a wrapping does not open under another name.
 */
#include "core/keys/account_wrapping.h"

#include "core/keys/key_aad.h"
#include "core/keys/sealing.h"

namespace ark {

Result<Bytes> WrapAccountKey(std::span<const std::uint8_t> passwordKey,
                             std::span<const std::uint8_t> accountKey, std::string_view username) {
    return Seal(passwordKey, accountKey, AccountKeyAad(username));
}

Result<SecretBytes> UnwrapAccountKey(std::span<const std::uint8_t> passwordKey,
                                     std::span<const std::uint8_t> wrapped,
                                     std::string_view username) {
    return Open(passwordKey, wrapped, AccountKeyAad(username));
}

}  // namespace ark
