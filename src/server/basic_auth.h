#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/secret_bytes.h"

namespace ark {

struct BasicCredentials {
    std::string username;
    SecretBytes password;
};

// The value of an HTTP "Authorization" header: "Basic " (any case) and the Base64 of
// "name:password"; the password may hold further colons. Nothing for any other value.
[[nodiscard]] std::optional<BasicCredentials> parseBasicAuthorization(std::string_view header);

}  // namespace ark
