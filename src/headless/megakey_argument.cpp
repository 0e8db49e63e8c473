#include "headless/megakey_argument.h"

#include <string>

#include "server/server_mode.h"

namespace headless {

namespace {

// What the system said for a file that could not be read; else the console's line without its
// "ERROR: " marker.
std::string reason(const ark::KeyFileError& error) {
    if (error.kind == ark::KeyFileError::Kind::Unreadable) return error.cause.message();
    constexpr std::string_view kMarker = "ERROR: ";
    std::string_view line = error.message;
    if (line.starts_with(kMarker)) line.remove_prefix(kMarker.size());
    return std::string(line);
}

}  // namespace

ark::Result<ark::SecretBytes> readMegakeyArgument(const std::filesystem::path& path) {
    auto megakey = ark::readMegakeyFile(path);
    if (!megakey) {
        return ark::fail("Megakey file " + path.string() + ": " + reason(megakey.error()));
    }
    return std::move(*megakey);
}

}  // namespace headless
