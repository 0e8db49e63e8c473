#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/secret_bytes.h"
#include "core/crypto/secret_text.h"

namespace ark {

// JSON as the tunnel reads it and as requests are written: messages carry passwords and file
// data, so every string and node is wiped when freed. Replies, which carry neither, may use
// nlohmann::json.
using Json = nlohmann::basic_json<std::map, std::vector, SecretString, bool, std::int64_t,
                                  std::uint64_t, double, WipingAllocator>;

// Reading a record field from a JSON object the way both ends of the tunnel do: the member is
// found by its name without regard to letter case, an exact match preferred. A member that is
// missing, or of the wrong JSON type, leaves the field empty ("" or 0); so does a value that is
// not an object at all.
[[nodiscard]] const Json* findField(const Json& object, std::string_view name);
[[nodiscard]] std::string textField(const Json& object, std::string_view name);
[[nodiscard]] SecretText secretField(const Json& object, std::string_view name);
[[nodiscard]] std::int64_t intField(const Json& object, std::string_view name);

// Parses without throwing; malformed text gives a discarded value (is_discarded()).
[[nodiscard]] Json parseJson(std::string_view text);

// How much structure a message may have. A parsed tree costs many times the text it came from,
// so a peer's message is measured first and only parsed when it stays within these.
struct JsonBounds {
    std::size_t depth;     // arrays and objects inside each other
    std::size_t elements;  // values of any kind, containers included
};
// Every message but the two lists: far above any the protocol uses.
inline constexpr JsonBounds kMessageBounds{8, 4096};
// As parseJson; text beyond bounds gives a discarded value without any tree being built.
[[nodiscard]] Json parseBoundedJson(std::string_view text, JsonBounds bounds);

// Compact text in the value's own string type; invalid UTF-8 in a string becomes U+FFFD instead
// of failing.
template <class AnyJson>
[[nodiscard]] typename AnyJson::string_t dumpJson(const AnyJson& value) {
    return value.dump(-1, ' ', false, AnyJson::error_handler_t::replace);
}

}  // namespace ark
