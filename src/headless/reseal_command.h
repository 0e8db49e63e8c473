#pragma once

#include <filesystem>
#include <string_view>

namespace headless {

// `--reseal`: seals every file of an older key generation anew under the newest one with the
// Megakey file, one file at a time, with progress on standard error when it is a terminal; a
// rerun finishes what an interrupted run left. Exit status 0 when no file is left on an older
// generation, 1 when it stopped with files left or some could not be read, 2 when nothing could
// be done: no vault here, a Megakey that cannot be read or does not unlock it, a vault whose
// levels are not protected with keys, or a run that could not start.
[[nodiscard]] int runReseal(std::string_view program, const std::filesystem::path& megakeyPath);

}  // namespace headless
