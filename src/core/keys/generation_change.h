#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/keys/key_events.h"
#include "core/keys/vault_keys.h"

namespace ark {

// The new key generation that follows the delete, lowering, reset or replacement of an account,
// inside the caller's transaction right after the account change. In a keyed vault: a fresh top
// key; a grant of it at its step to every account with a key pair (the changed account keeps
// that one grant alone), and to the Megakey; the links down to the newest generation for every
// step the actor holds there, the higher ones owed. While converting, the change is owed until
// the conversion ends; in the original format there is nothing to do. reason names the change
// ("delete bob"). Fails when the actor holds no key of the newest generation, which another
// process may just have made: reload the actor's keys and try again. A generation made or tried
// adds its KEY_GENERATION event to events.
// The highest step of the generation that the session reaches; none when it holds nothing of it.
[[nodiscard]] std::optional<int> HeldStep(const VaultKeys& keys, std::int64_t generation);

// What an account change fails with when the actor holds nothing of the newest generation.
inline constexpr std::string_view kGenerationMoved =
    "the key generation changed meanwhile; try again";

[[nodiscard]] Status ChangeGenerationAfter(sqlite3* conn, std::string_view reason,
                                           std::string_view changedUser, const VaultKeys& actor,
                                           KeyEvents& events);

}  // namespace ark
