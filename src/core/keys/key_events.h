#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace ark {

// An audit row that a key change owes once its outcome is known: its caller writes it through
// the audit writer, with the acting session's holder as actor. Never a key or a clear name.
struct KeyEvent {
    std::string action;
    std::string details;
};
using KeyEvents = std::vector<KeyEvent>;

inline constexpr std::string_view kKeyGenerationAction = "KEY_GENERATION";
inline constexpr std::string_view kKeyLinksAction = "KEY_LINKS";
inline constexpr std::string_view kKeyGrantAction = "KEY_GRANT";
inline constexpr std::string_view kAccountKeysAction = "ACCOUNT_KEYS";

// A KEY_GRANT event's details: "user bob, generation 4, level 5".
[[nodiscard]] std::string GrantDetails(std::string_view username, std::int64_t generation,
                                       std::optional<int> step);

// The events from index first on, of a change that was rolled back: a generation or a key pair
// that did not come about is written as its _FAIL row with the reason; the rest never happened.
void FailKeyEvents(KeyEvents& events, std::size_t first, const Error& error);

}  // namespace ark
