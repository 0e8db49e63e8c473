/*
 * Turns a Basic header value into a name and a password: the scheme is matched, the rest decoded,
 * and the result split.
 */
#include "server/basic_auth.h"

#include <algorithm>
#include <cctype>

#include "core/crypto/secret_bytes.h"
#include "protocol/base64.h"

namespace ark {

std::optional<BasicCredentials> parseBasicAuthorization(std::string_view header) {
    constexpr std::string_view kScheme = "basic ";
    if (header.size() < kScheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < kScheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(header[i])) != kScheme[i]) return std::nullopt;

    const auto pair = fromBase64(header.substr(kScheme.size()));
    if (!pair) return std::nullopt;
    // Splits at the first colon, so "bob:a:b" gives the name "bob" and the password "a:b".
    const auto colon = std::find(pair->begin(), pair->end(), ':');
    if (colon == pair->end()) return std::nullopt;
    return BasicCredentials{std::string(pair->begin(), colon), SecretBytes(colon + 1, pair->end())};
}

}  // namespace ark
