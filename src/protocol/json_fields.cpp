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

std::string_view stringField(const Json& object, std::string_view name) {
    const Json* member = findField(object, name);
    if (member == nullptr || !member->is_string()) return {};
    return member->get_ref<const SecretString&>();
}

}  // namespace

const Json* findField(const Json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    if (auto exact = object.find(name); exact != object.end()) return &*exact;
    for (const auto& [key, value] : object.items()) {
        if (equalsIgnoringCase(key, name)) return &value;
    }
    return nullptr;
}

std::string textField(const Json& object, std::string_view name) {
    return std::string(stringField(object, name));
}

SecretText secretField(const Json& object, std::string_view name) {
    return SecretText(stringField(object, name));
}

std::int64_t intField(const Json& object, std::string_view name) {
    const Json* member = findField(object, name);
    if (member == nullptr) return 0;
    if (member->is_number_unsigned()) {
        const auto value = member->get<std::uint64_t>();
        if (value > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return 0;
        return static_cast<std::int64_t>(value);
    }
    if (member->is_number_integer()) return member->get<std::int64_t>();
    return 0;
}

Json parseJson(std::string_view text) {
    return Json::parse(text, nullptr, false);
}

}  // namespace ark
