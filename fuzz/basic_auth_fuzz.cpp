// Parsing of the HTTPS service's Basic credentials. Credentials that parse must come back the
// same from a header made of them again.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/base64.h"
#include "server/basic_auth.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view header(reinterpret_cast<const char*>(data), size);
    const auto credentials = ark::parseBasicAuthorization(header);
    if (!credentials) return 0;
    if (credentials->username.find(':') != std::string::npos) std::abort();

    std::string pair = credentials->username + ":";
    pair.append(credentials->password.begin(), credentials->password.end());
    const ark::SecretText encoded =
        ark::toBase64({reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()});
    const auto again = ark::parseBasicAuthorization("Basic " + std::string(encoded.view()));
    if (!again || again->username != credentials->username ||
        again->password != credentials->password) {
        std::abort();
    }
    return 0;
}
