/*
 * Copies a generation's storage folder into an absent or empty target and checks the copy before
 * reporting success. The target and the source are both checked before anything is written. From
 * the copying on, each step runs only if the earlier ones succeeded; the first error is kept in
 * one Status, and the cleanup at the end empties the target again.
 */
#include "core/backup/restore.h"

#include <system_error>
#include <vector>

#include "core/backup/durable_files.h"
#include "core/backup/manifest.h"
#include "core/catalogue/database.h"

namespace ark {

namespace fs = std::filesystem;

namespace {

Status refuseUnlessEmpty(const fs::path& dir) {
    std::error_code error;
    // symlink_status does not follow links, so a symbolic link at dir is refused even when it
    // points to an empty folder.
    const fs::file_status status = fs::symlink_status(dir, error);
    if (!fs::exists(status)) return {};
    if (!fs::is_directory(status)) return fail(dir.string() + " exists and is not a folder");
    if (!fs::is_empty(dir, error)) return fail(dir.string() + " is not empty");
    if (error) return fail("read " + dir.string() + ": " + error.message());
    return {};
}

Status checkAgainstManifest(const fs::path& generation, std::string_view what) {
    auto problems = CheckManifest(generation);
    if (!problems) return std::unexpected(problems.error());
    if (problems->empty()) return {};
    std::string message = std::string(what) + " does not match the manifest:";
    for (const std::string& problem : *problems) message += "\n  " + problem;
    return fail(message);
}

Status copyStorage(const fs::path& from, const fs::path& to) {
    if (auto made = MakePrivateFolder(to); !made) return made;
    std::error_code error;
    for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
        const fs::path name = it->path().filename();
        // Modes are chosen by name here, not taken from the backup: the database file gets the
        // catalogue's, any other entry the container's.
        const fs::perms mode = name == kDatabaseFileName ? kCatalogueMode : kContainerMode;
        if (auto copied = CopyFileDurably(it->path(), to / name, mode); !copied) return copied;
    }
    if (error) return fail("list " + from.string() + ": " + error.message());
    return SyncPath(to);
}

// Removes what a failed restore put into dir, leaving dir itself as it was found.
void emptyFolder(const fs::path& dir) {
    std::error_code ignored;
    fs::remove_all(dir / kStorageDirName, ignored);
    fs::remove(dir / kManifestName, ignored);
}

}  // namespace

Status RestoreGeneration(const fs::path& generation, const fs::path& dir) {
    if (auto empty = refuseUnlessEmpty(dir); !empty) return empty;
    if (auto whole = checkAgainstManifest(generation, generation.string()); !whole) return whole;
    // Noted before the folder is made, because the cleanup may remove dir only if this call
    // created it.
    const bool existed = fs::exists(dir);
    if (auto made = MakePrivateFolder(dir); !made) return made;
    Status restored = copyStorage(generation / kStorageDirName, dir / kStorageDirName);
    if (restored) {
        // The copy is checked with the generation's manifest placed beside it for the moment.
        restored = CopyFileDurably(generation / kManifestName, dir / kManifestName, kCatalogueMode);
    }
    if (restored) restored = checkAgainstManifest(dir, "the copy in " + dir.string());
    std::error_code error;
    // The manifest goes on success and on failure alike. A removal error counts only when
    // everything before it went well, so it does not hide an earlier one.
    fs::remove(dir / kManifestName, error);
    if (restored && error) restored = fail("remove " + (dir / kManifestName).string());
    if (restored) restored = SyncPath(dir);
    // A new folder's entry lives in its parent, so the parent is synced too. absolute gives a
    // relative dir such as "vault" a parent to sync.
    if (restored && !existed) restored = SyncPath(fs::absolute(dir).parent_path());
    if (restored) return {};
    emptyFolder(dir);
    if (!existed) fs::remove(dir, error);
    return restored;
}

}  // namespace ark
