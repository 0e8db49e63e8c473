#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"

namespace ark {

// How far a vault is on its way to the keyed format, as an administrator's screens show it.
struct LevelKeysStatus {
    std::string state;                       // LevelKeysState: empty for the original format
    std::int64_t originalFormat = 0;         // rows still sealed under the master key
    std::int64_t olderGenerations = 0;       // keyed rows of a generation below the newest
    std::vector<std::string> waitingLogins;  // accounts without a key pair yet, by name

    [[nodiscard]] bool converted() const { return !state.empty(); }
};

// Read on a read-only connection of its own, so that a screen can ask from any thread. Nothing is
// counted in a vault of the original format: there every row and account is of that format.
[[nodiscard]] Result<LevelKeysStatus> ReadLevelKeysStatus(const std::filesystem::path& database);

}  // namespace ark
