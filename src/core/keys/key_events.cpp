/*
 * Words the details of grant events and turns the events of a failed change into failure rows.
 */
#include "core/keys/key_events.h"

#include <algorithm>
#include <iterator>

namespace ark {

std::string GrantDetails(std::string_view username, std::int64_t generation,
                         std::optional<int> step) {
    return "user " + std::string(username) + ", generation " + std::to_string(generation) + ", " +
           (step ? "level " + std::to_string(*step) : std::string("no level"));
}

// Events before first belong to earlier work and stay untouched; first must not exceed the size. A
// KEY_GENERATION followed by a KEY_GRANT, failing with "disk full", leaves one KEY_GENERATION_FAIL
// whose details end in ": disk full".
void FailKeyEvents(KeyEvents& events, std::size_t first, const Error& error) {
    const auto begin = events.begin() + static_cast<std::ptrdiff_t>(first);
    const auto kept = std::remove_if(begin, events.end(), [](const KeyEvent& event) {
        return event.action != kKeyGenerationAction && event.action != kAccountKeysAction;
    });
    events.erase(kept, events.end());
    for (std::size_t i = first; i < events.size(); ++i) {
        events[i].action += "_FAIL";
        events[i].details += ": " + error.message;
    }
}

}  // namespace ark
