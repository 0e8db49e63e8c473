#pragma once

#include <filesystem>

#include "core/database.h"

namespace arkwell {

// The server mode without a window: unlocks db with the Megakey file, starts both services and
// mirrors the console log on standard output. Returns only on failure, with exit status 1,
// after printing the console's error lines on standard error; otherwise it runs until the
// shutdown task ends the process.
[[nodiscard]] int runHeadless(ark::DBManager& db, const std::filesystem::path& megakeyPath);

}  // namespace arkwell
