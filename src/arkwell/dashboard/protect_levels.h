#pragma once

#include <functional>

namespace arkwell {

class VaultApp;

// Whether the session may convert the vault: an administrator at level 10.
[[nodiscard]] bool mayProtectLevels(const VaultApp& v);

// "Protect Levels with Keys...": says what the conversion does and costs, asks for the Megakey
// file, then seals every file anew under its level's keys in the background behind a progress
// dialog that can cancel it, and says what was converted and what was not. ended runs after every
// run that started, finished or not.
void protectLevels(VaultApp& v, std::function<void()> ended);

}  // namespace arkwell
