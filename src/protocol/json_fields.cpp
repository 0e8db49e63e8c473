/*
 * Looks up members of parsed JSON by name and parses text, with or without limits on its
 * structure. The typed readers all go through findField and turn a missing or mistyped member into
 * an empty or zero value, so a caller cannot tell these cases apart. Bounded parsing reads the
 * text twice: a counting walk first, then the ordinary parse if the walk reached the end.
 */
#include "protocol/json_fields.h"

#include <algorithm>
#include <limits>

namespace ark {

namespace {

// Folds ASCII letters only; other bytes must match exactly. Sizes are compared first because
// std::equal would otherwise read past a shorter b.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// The view points into object's own string, so it must be used before object changes or is freed.
std::string_view stringField(const Json& object, std::string_view name) {
    const Json* member = findField(object, name);
    if (member == nullptr || !member->is_string()) return {};
    return member->get_ref<const SecretString&>();
}

// Walks the text without building anything, stopping at the first step past the bounds.
class StructureMeter {
  public:
    explicit StructureMeter(JsonBounds bounds) : bounds_(bounds) {}

    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(Json::number_integer_t) { return value(); }
    bool number_unsigned(Json::number_unsigned_t) { return value(); }
    // The binary formats' readers, compiled in though never used here, pass other string types.
    template <class Text>
    bool number_float(Json::number_float_t, const Text&) {
        return value();
    }
    bool string(Json::string_t&) { return value(); }
    bool binary(Json::binary_t&) { return value(); }
    bool start_object(std::size_t) { return open(); }
    // A key is not counted, since the value after it is.
    bool key(Json::string_t&) { return true; }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(); }
    bool end_array() { return close(); }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        return false;
    }

  private:
    bool value() { return ++elements_ <= bounds_.elements; }
    // A container counts as an element before it adds depth. With a depth bound of 8, the ninth
    // nested array raises depth_ to 9 and the false result ends the walk.
    bool open() { return value() && ++depth_ <= bounds_.depth; }
    bool close() {
        --depth_;
        return true;
    }

    JsonBounds bounds_;
    std::size_t depth_ = 0;
    std::size_t elements_ = 0;
};

}  // namespace

const Json* findField(const Json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    // The scan below runs in key order, so without an exact match for "name", "NAME" is found
    // before "Name".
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
    // Tested first because is_number_integer() is also true for unsigned values.
    // 9223372036854775808 gives 0 here instead of wrapping to a negative number.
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

Json parseBoundedJson(std::string_view text, JsonBounds bounds) {
    StructureMeter meter(bounds);
    // Malformed text and text past the bounds end the same way, so the caller sees one kind of
    // failure.
    if (!Json::sax_parse(text.begin(), text.end(), &meter)) return Json(Json::value_t::discarded);
    return parseJson(text);
}

}  // namespace ark
