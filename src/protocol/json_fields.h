#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace ark {

// Reading a record field from a JSON object the way both ends of the tunnel do: the member is
// found by its name without regard to letter case, an exact match preferred. A member that is
// missing, or of the wrong JSON type, leaves the field empty ("" or 0); so does a value that is
// not an object at all.
[[nodiscard]] const nlohmann::json* findField(const nlohmann::json& object, std::string_view name);
[[nodiscard]] std::string textField(const nlohmann::json& object, std::string_view name);
[[nodiscard]] std::int64_t intField(const nlohmann::json& object, std::string_view name);

// Parses without throwing; malformed text gives a discarded value (is_discarded()).
[[nodiscard]] nlohmann::json parseJson(std::string_view text);

// Compact text; invalid UTF-8 in a string becomes U+FFFD instead of failing.
[[nodiscard]] std::string dumpJson(const nlohmann::json& value);
[[nodiscard]] std::string dumpJson(const nlohmann::ordered_json& value);

}  // namespace ark
