#include "core/backup/backup.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/backup/catalogue_snapshot.h"
#include "core/backup/durable_files.h"
#include "core/backup/generations.h"
#include "core/backup/last_backup.h"
#include "core/backup/manifest.h"
#include "core/catalogue/database.h"
#include "core/catalogue/shred_hold.h"
#include "core/container/container.h"
#include "core/container/container_io.h"

namespace ark {

namespace fs = std::filesystem;
using namespace container_io;

namespace {

// A delete holds the ShredHold only while it renames a container.
constexpr auto kDeleteWait = std::chrono::seconds(10);
constexpr std::size_t kCopyThreads = 4;

// One backup at a time in a folder: it removes unfinished generations, which would be another
// run's work in progress.
Result<FileDescriptor> holdBackupFolder(const fs::path& dest) {
    FileDescriptor folder = openFile(dest, O_RDONLY | O_DIRECTORY);
    if (!folder.valid()) return systemError("open", dest, errno);
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
        return fail("another backup is running in " + dest.string());
    }
    return folder;
}

Result<fs::path> newGenerationFolder(const fs::path& dest,
                                     std::chrono::system_clock::time_point now) {
    auto name = NextGenerationName(dest, now);
    if (!name) return std::unexpected(name.error());
    const fs::path folder = dest / *name;
    std::error_code error;
    if (!fs::create_directory(folder, error)) {
        return fail("make " + folder.string() + ": " + (error ? error.message() : "exists"));
    }
    if (auto made = MakePrivateFolder(folder / kStorageDirName); !made) {
        return std::unexpected(made.error());
    }
    if (auto made = MakePrivateFolder(folder); !made) return std::unexpected(made.error());
    return folder;
}

// The newest complete generation before this run's, with its manifest; none the first time.
struct Previous {
    fs::path folder;
    Manifest manifest;
};

Result<std::optional<Previous>> previousGeneration(const fs::path& dest) {
    auto generations = CompleteGenerations(dest);
    if (!generations) return std::unexpected(generations.error());
    if (generations->empty()) return std::nullopt;
    auto manifest = ReadManifest(generations->back());
    if (!manifest) return std::unexpected(manifest.error());
    return Previous{generations->back(), std::move(*manifest)};
}

// A file's path in a manifest.
std::string manifestPath(std::string_view name) {
    return std::string(kStorageDirName) + "/" + std::string(name);
}

// One container into the new generation, with its manifest line's digest. A container the
// previous generation holds is linked to that copy: containers never change once written, so the
// digest the previous run took still holds. Else a copy from the vault, never a link: the vault's
// shreds overwrite a container where it lies, which a link would share.
Result<FileDigest> addContainer(const fs::path& storageDir, const fs::path& storageCopy,
                                const std::string& name, const std::optional<Previous>& previous,
                                bool& shared) {
    const std::string path = manifestPath(name);
    const fs::path copy = storageCopy / name;
    const auto line = previous ? previous->manifest.find(path) : Manifest::const_iterator{};
    shared = previous && line != previous->manifest.end();
    if (shared) {
        if (auto linked = LinkOrCopy(previous->folder / path, copy, kContainerMode); !linked) {
            return std::unexpected(linked.error());
        }
        return line->second;
    }
    auto source = ContainerPath(storageDir, name);
    if (!source) return std::unexpected(source.error());
    return CopyAndDigest(*source, copy, kContainerMode);
}

// The listed containers into storageCopy on a few threads, as reading, digesting and writing
// many small files one at a time leaves the disk and the cores waiting on each other. Fills the
// manifest's lines of the containers.
Status copyContainers(const fs::path& storageDir, const fs::path& storageCopy,
                      const std::vector<std::string>& listed,
                      const std::optional<Previous>& previous, const BackupOptions& options,
                      Manifest& manifest, BackupOutcome& outcome) {
    std::mutex mutex;  // guards manifest, outcome, failure and the callbacks
    Status failure;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto copyNext = [&] {
        for (std::size_t i = next++; i < listed.size() && !failed; i = next++) {
            Result<FileDigest> digest = fail("the backup was stopped");
            bool shared = false;
            if (!options.stop.stop_requested()) {
                digest = addContainer(storageDir, storageCopy, listed[i], previous, shared);
            }
            const std::lock_guard lock(mutex);
            if (!digest) {
                if (!failed.exchange(true)) failure = std::unexpected(digest.error());
                return;
            }
            manifest.emplace(manifestPath(listed[i]), std::move(*digest));
            outcome.sharedWithPrevious += shared ? 1 : 0;
            ++outcome.containers;
            if (options.reached) options.reached("container");
            if (options.progress) options.progress(outcome.containers, listed.size());
        }
    };
    const auto threads = std::clamp<std::size_t>(
        std::thread::hardware_concurrency(), 1, std::min<std::size_t>(kCopyThreads, listed.size()));
    {
        std::vector<std::jthread> workers;
        for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(copyNext);
        copyNext();
    }
    return failure;
}

// The catalogue's snapshot and the containers it lists, copied into storageCopy, with their
// manifest lines.
Result<Manifest> copySnapshot(const fs::path& storageDir, const fs::path& storageCopy,
                              const std::optional<Previous>& previous, const BackupOptions& options,
                              BackupOutcome& outcome) {
    // From before the snapshot until its last container is copied, no listed one is shredded.
    auto hold = ShredHold::take(storageDir, ShredHold::Kind::Shared,
                                std::chrono::steady_clock::now() + kDeleteWait);
    if (!hold) return std::unexpected(hold.error());
    const fs::path catalogueCopy = storageCopy / kDatabaseFileName;
    if (auto snapshot = SnapshotCatalogue(storageDir / kDatabaseFileName, catalogueCopy);
        !snapshot) {
        return std::unexpected(snapshot.error());
    }
    std::error_code error;
    fs::permissions(catalogueCopy, kCatalogueMode, error);
    if (error) return fail("chmod " + catalogueCopy.string() + ": " + error.message());
    auto listed = ListedContainers(catalogueCopy);
    if (!listed) return std::unexpected(listed.error());
    if (options.reached) options.reached("snapshot");

    Manifest manifest;
    if (auto copied =
            copyContainers(storageDir, storageCopy, *listed, previous, options, manifest, outcome);
        !copied) {
        return std::unexpected(copied.error());
    }
    auto catalogue = DigestFile(catalogueCopy);
    if (!catalogue) return std::unexpected(catalogue.error());
    manifest.emplace(manifestPath(kDatabaseFileName), std::move(*catalogue));
    return manifest;
}

// Fills the new generation folder and flushes it; the manifest comes last.
Status fillGeneration(const fs::path& storageDir, const fs::path& generation,
                      const std::optional<Previous>& previous, const BackupOptions& options,
                      BackupOutcome& outcome) {
    auto manifest =
        copySnapshot(storageDir, generation / kStorageDirName, previous, options, outcome);
    if (!manifest) return std::unexpected(manifest.error());
    for (const auto& [path, digest] : *manifest) outcome.bytes += digest.size;
    if (options.stop.stop_requested()) return fail("the backup was stopped");
    if (auto synced = SyncFileSystem(generation); !synced) return synced;
    if (options.reached) options.reached("digests");
    return WriteManifest(generation, *manifest, options.reached);
}

}  // namespace

Result<BackupOutcome> TakeBackup(const fs::path& storageDir, const fs::path& dest,
                                 const BackupOptions& options) {
    std::error_code error;
    if (!fs::is_regular_file(storageDir / kDatabaseFileName, error))
        return fail("no vault in " + storageDir.string());
    // Generations there would be stray files of the vault, and a shred could reach them.
    std::error_code destError;
    const fs::path storage = fs::weakly_canonical(storageDir, error);
    const fs::path target = fs::weakly_canonical(dest, destError);
    if (!error && !destError && std::ranges::mismatch(storage, target).in1 == storage.end()) {
        return fail("the backup folder " + dest.string() + " is inside the vault's storage");
    }
    if (auto made = MakePrivateFolder(dest); !made) return std::unexpected(made.error());
    auto folderHold = holdBackupFolder(dest);
    if (!folderHold) return std::unexpected(folderHold.error());

    BackupOutcome outcome;
    auto removed = RemoveUnfinishedGenerations(dest);
    if (!removed) return std::unexpected(removed.error());
    outcome.removedUnfinished = *removed;
    auto previous = previousGeneration(dest);
    if (!previous) return std::unexpected(previous.error());
    auto generation = newGenerationFolder(dest, options.now);
    if (!generation) return std::unexpected(generation.error());
    outcome.generation = *generation;

    Status filled = fillGeneration(storageDir, *generation, *previous, options, outcome);
    if (filled) filled = SyncPath(dest);
    if (!filled) {
        // The manifest first, as a prune does: cut short, this leaves remains, never a
        // generation that looks whole.
        fs::remove(*generation / kManifestName, error);
        fs::remove_all(*generation, error);
        return std::unexpected(filled.error());
    }
    const auto began = std::chrono::floor<std::chrono::seconds>(options.now);
    if (auto noted = NoteLastBackup(storageDir / kDatabaseFileName, began); !noted) {
        outcome.unnoted = noted.error().message;
    }
    return outcome;
}

}  // namespace ark
