#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/backup/file_digest.h"
#include "core/backup/moments.h"
#include "core/error.h"

namespace ark {

// The file that makes a backup generation complete: one line per file of the generation, its
// SHA-256, size and path below the generation's folder. Written last, so a generation without it
// is the remains of a run that did not end.
inline constexpr std::string_view kManifestName = "MANIFEST";

// Path below the generation's folder ("secure_storage/enc_1.dat") to what it held.
using Manifest = std::map<std::string, FileDigest>;

// Writes the manifest of generation atomically: a temporary file, flushed, renamed, then the
// folder flushed.
[[nodiscard]] Status WriteManifest(const std::filesystem::path& generation,
                                   const Manifest& manifest, const MomentReached& reached = {});
[[nodiscard]] Result<Manifest> ReadManifest(const std::filesystem::path& generation);

// Every file of the generation against its manifest: one line for each file changed, missing or
// not listed; none when the generation is whole. Fails when there is no readable manifest.
[[nodiscard]] Result<std::vector<std::string>> CheckManifest(
    const std::filesystem::path& generation);

}  // namespace ark
