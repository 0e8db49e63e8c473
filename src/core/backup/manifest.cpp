/*
 * Writes, parses and verifies a generation's list of files and digests. Writing goes through a
 * temporary name and a rename, so the final name does not show a half-written list. Checking reads
 * the list back, walks the folder, digests what is there and crosses off each listed file it
 * meets; what is left uncrossed is missing.
 */
#include "core/backup/manifest.h"

#include <cstdio>

#include <charconv>
#include <fstream>
#include <sstream>

#include "core/backup/durable_files.h"
#include "core/container/container_io.h"

namespace ark {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemporaryManifest = "MANIFEST.tmp";

// Every regular file below generation but the manifest itself, by its path there.
Result<std::vector<std::string>> filesOf(const fs::path& generation) {
    std::vector<std::string> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(generation, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_directory(error)) continue;
        std::string relative = fs::relative(it->path(), generation).generic_string();
        // Only the final name is left out: a leftover MANIFEST.tmp counts as a file and is
        // reported as not listed.
        if (relative != kManifestName) files.push_back(std::move(relative));
    }
    if (error) return fail("list " + generation.string() + ": " + error.message());
    return files;
}

}  // namespace

Status WriteManifest(const fs::path& generation, const Manifest& manifest,
                     const MomentReached& reached) {
    std::ostringstream text;
    for (const auto& [path, digest] : manifest) {
        text << digest.sha256 << ' ' << digest.size << ' ' << path << '\n';
    }
    const fs::path temporary = generation / kTemporaryManifest;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text.str();
        // Flushing here brings a failed write to light before the rename; the end of the block
        // then closes the stream.
        if (!out.flush()) return fail("write " + temporary.string());
    }
    std::error_code error;
    fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write, error);
    if (error) return fail("chmod " + temporary.string() + ": " + error.message());
    // The contents must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file. The folder is synced last, so that the new name itself lasts.
    if (auto synced = SyncPath(temporary); !synced) return synced;
    if (reached) reached("manifest-written");
    if (::rename(temporary.c_str(), (generation / kManifestName).c_str()) != 0) {
        return container_io::systemError("rename", temporary, errno);
    }
    return SyncPath(generation);
}

Result<Manifest> ReadManifest(const fs::path& generation) {
    std::ifstream in(generation / kManifestName, std::ios::binary);
    if (!in) return fail("no manifest in " + generation.string());
    Manifest manifest;
    std::string line;
    while (std::getline(in, line)) {
        const auto firstSpace = line.find(' ');
        // Only the first two spaces split a line, so a path may contain spaces. In a line of 64
        // digest characters followed by " 120 a b.dat" they stand at 64 and 68, and the path is "a
        // b.dat".
        const auto secondSpace = firstSpace == 64 ? line.find(' ', firstSpace + 1) : line.npos;
        FileDigest digest;
        // Parsing must stop exactly at the second space, so a size of "12x" refuses the line, and
        // at least one character of path must follow.
        const bool parsed =
            secondSpace != std::string::npos && secondSpace + 1 < line.size() &&
            std::from_chars(line.data() + firstSpace + 1, line.data() + secondSpace, digest.size)
                    .ptr == line.data() + secondSpace;
        if (!parsed) return fail("unreadable manifest line: " + line);
        digest.sha256 = line.substr(0, firstSpace);
        manifest.emplace(line.substr(secondSpace + 1), std::move(digest));
    }
    return manifest;
}

Result<std::vector<std::string>> CheckManifest(const fs::path& generation) {
    auto manifest = ReadManifest(generation);
    if (!manifest) return std::unexpected(manifest.error());
    auto files = filesOf(generation);
    if (!files) return std::unexpected(files.error());
    std::vector<std::string> problems;
    for (const std::string& file : *files) {
        const auto listed = manifest->find(file);
        if (listed == manifest->end()) {
            problems.push_back("not in the manifest: " + file);
            continue;
        }
        // A file that cannot be digested counts as changed, so the others are still checked.
        auto digest = DigestFile(generation / file);
        if (!digest || digest->size != listed->second.size ||
            digest->sha256 != listed->second.sha256) {
            problems.push_back("changed: " + file);
        }
        // Crossed off whether it matched or not, so that a changed file is not reported missing
        // too.
        manifest->erase(listed);
    }
    for (const auto& [file, digest] : *manifest) problems.push_back("missing: " + file);
    return problems;
}

}  // namespace ark
