#include "protocol/json_fields.h"

#include <algorithm>
#include <limits>

namespace ark {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

const nlohmann::json* findField(const nlohmann::json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    if (auto exact = object.find(name); exact != object.end()) return &*exact;
    for (const auto& [key, value] : object.items()) {
        if (equalsIgnoringCase(key, name)) return &value;
    }
    return nullptr;
}

std::string textField(const nlohmann::json& object, std::string_view name) {
    const nlohmann::json* member = findField(object, name);
    if (member == nullptr || !member->is_string()) return {};
    return member->get<std::string>();
}

std::int64_t intField(const nlohmann::json& object, std::string_view name) {
    const nlohmann::json* member = findField(object, name);
    if (member == nullptr) return 0;
    if (member->is_number_unsigned()) {
        const auto value = member->get<std::uint64_t>();
        if (value > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return 0;
        return static_cast<std::int64_t>(value);
    }
    if (member->is_number_integer()) return member->get<std::int64_t>();
    return 0;
}

nlohmann::json parseJson(std::string_view text) {
    return nlohmann::json::parse(text, nullptr, false);
}

std::string dumpJson(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dumpJson(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace ark
