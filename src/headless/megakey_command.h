#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/catalogue/storage_recovery.h"
#include "core/crypto/secret_bytes.h"
#include "headless/vault_here.h"

namespace headless {

// What -protect-levels and -reseal share.

inline constexpr int kNothingDone = 2;
// Who their audit rows name: the Megakey's built-in administrator.
inline constexpr std::string_view kMegakeyActor = "admin";

struct MegakeyCommandVault {
    ark::SecretBytes megakey;
    UnlockedVault vault;
    ark::StorageClaim claim;
};

// The vault in the working directory unlocked with the Megakey file, its audit rows chained like
// any unlocked session's, its storage claimed; empty after printing why on standard error.
[[nodiscard]] std::optional<MegakeyCommandVault> openWithMegakey(
    std::string_view program, const std::filesystem::path& megakeyPath);

// Prints "program: why" on standard error and gives kNothingDone.
int refuse(std::string_view program, const std::string& why);

// Draws files done of total on standard error when it is a terminal; empty otherwise.
[[nodiscard]] std::function<void(std::int64_t done, std::int64_t total)> terminalProgress();

// Waits a while for the replaced containers' shreds; what outlasts it is finished at the next
// start.
void waitForReplacedShreds();

}  // namespace headless
