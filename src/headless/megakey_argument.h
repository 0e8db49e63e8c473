#pragma once

#include <filesystem>

#include "core/crypto/secret_bytes.h"
#include "core/error.h"

namespace headless {

// The Megakey file named by -megakey, read whole before anything in the working directory is
// opened or made, so that a wrong path leaves no vault behind. The error names the file and says
// why it cannot be used: "Megakey file PATH: No such file or directory".
[[nodiscard]] ark::Result<ark::SecretBytes> readMegakeyArgument(const std::filesystem::path& path);

}  // namespace headless
