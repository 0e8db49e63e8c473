/*
 * Compares the catalogue with the storage folder and reads the catalogued containers through to
 * the end. Under a shared storage lock it lists the folder, loads the entries and checks the key
 * tables; then workers take entries from a shared counter and add what they find to one report
 * under a mutex. After they have joined, the problems are sorted and, unless the check was
 * stopped, key table damage and stray files follow. An entry yields at most one problem, the first
 * that its checks meet.
 */
#include "core/vault_check.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core/catalogue/storage_lock.h"
#include "core/container/container.h"
#include "core/crypto/crypto.h"

namespace ark {

namespace fs = std::filesystem;

// Without a default case the compiler can warn when a new kind has no name here; a value outside
// the enum gives "unknown".
std::string_view problemKindName(VaultProblemKind kind) {
    switch (kind) {
        case VaultProblemKind::MissingContainer:
            return "missing";
        case VaultProblemKind::DamagedContainer:
            return "damaged";
        case VaultProblemKind::ShortContainer:
            return "too short";
        case VaultProblemKind::LongContainer:
            return "too long";
        case VaultProblemKind::SealedNameDamaged:
            return "name damaged";
        case VaultProblemKind::OrphanContainer:
            return "not catalogued";
        case VaultProblemKind::StrayFile:
            return "stray file";
        case VaultProblemKind::KeyDamaged:
            return "key damaged";
        case VaultProblemKind::FormatOne:
            return "format 1";
    }
    return "unknown";
}

namespace {

// The message by which checkEntry tells its own stop from a real read failure, so it must differ
// from the messages DecryptFileStream can give.
constexpr std::string_view kStopped = "stopped";

std::optional<std::string> openSealedName(std::span<const std::uint8_t> sealed,
                                          const Result<FileKeys>& keys) {
    if (!keys) return std::nullopt;
    auto clear = aesGcmDecrypt(keys->nameKey, sealed);
    if (!clear) return std::nullopt;
    return std::string(clear->begin(), clear->end());
}

// Whether the entry still stands: a row deleted while the check ran took its container with it.
bool stillCatalogued(DBManager& db, std::int64_t id) {
    auto row = db.FindFile(id);
    // A lookup that fails counts as still catalogued, so the problem is reported rather than
    // dropped.
    return !row || row->has_value();
}

// Whether keys reach the row's level: then a key that does not open is damaged, not withheld.
bool levelReached(const FileSeal& seal, const VaultKeys& keys) {
    return seal.keyed() && keys.levelKey(*seal.generation, static_cast<int>(seal.step));
}

// The entry's problem, if any, after reading its container to the end.
std::optional<VaultProblem> checkEntry(DBManager& db, const CatalogueEntry& entry,
                                       const VaultKeys& keys, bool keyedVault,
                                       std::stop_token stop) {
    // A failure here is kept, not returned at once: a missing container is reported first, and the
    // name is simply left out.
    const Result<FileKeys> fileKeys = keys.keysFor(entry.file.seal);
    VaultProblem problem{VaultProblemKind::DamagedContainer,
                         entry.ID,
                         entry.file.StoredName,
                         openSealedName(entry.file.SealedName, fileKeys),
                         {}};
    auto path = ContainerPath(db.StorageDir(), entry.file.StoredName);
    if (!path) {
        problem.kind = VaultProblemKind::MissingContainer;
        problem.detail = path.error().message;
        return problem;
    }
    std::error_code error;
    // Only a definite absence counts as missing. When the lookup itself fails, the checks go on.
    if (!fs::exists(*path, error) && !error) {
        if (!stillCatalogued(db, entry.ID)) return std::nullopt;
        problem.kind = VaultProblemKind::MissingContainer;
        return problem;
    }
    if (!fileKeys) {
        // Without the level's key the kind stays DamagedContainer, and the detail carries the key
        // error.
        if (levelReached(entry.file.seal, keys)) problem.kind = VaultProblemKind::KeyDamaged;
        problem.detail = fileKeys.error().message;
        return problem;
    }

    std::int64_t bytes = 0;
    const Status read =
        DecryptFileStream(fileKeys->containerKey, *path, [&](std::span<const std::uint8_t> c) {
            // The callback's error ends the decryption early, so a stop need not wait for the end
            // of a large container.
            if (stop.stop_requested()) return Status(fail(std::string(kStopped)));
            bytes += static_cast<std::int64_t>(c.size());
            return Status{};
        });
    if (!read) {
        if (read.error().message == kStopped) return std::nullopt;
        problem.kind = read.error().message == kUnexpectedEof ? VaultProblemKind::ShortContainer
                                                              : VaultProblemKind::DamagedContainer;
        problem.detail = read.error().message;
    } else if (bytes != entry.file.FileSize) {
        // Every chunk opened, but the total differs: 90 bytes against a catalogued 100 is short,
        // 110 is long.
        problem.kind = bytes < entry.file.FileSize ? VaultProblemKind::ShortContainer
                                                   : VaultProblemKind::LongContainer;
        problem.detail =
            std::to_string(bytes) + " bytes, catalogued " + std::to_string(entry.file.FileSize);
    } else if (!problem.clearName) {
        // Reached only when the contents are whole, so a bad name never hides damage to the
        // container.
        problem.kind = VaultProblemKind::SealedNameDamaged;
    } else if (keyedVault && !entry.file.seal.keyed()) {
        problem.kind = VaultProblemKind::FormatOne;
    } else {
        return std::nullopt;
    }
    return problem;
}

struct FolderItem {
    std::string name;
    bool container;  // a regular file named as containers are
};

// Everything in the storage folder but the database's own files.
Result<std::vector<FolderItem>> listStorage(const fs::path& storageDir) {
    std::vector<FolderItem> items;
    std::error_code error;
    fs::directory_iterator listing(storageDir, error);
    if (error) return fail("list " + storageDir.string() + ": " + error.message());
    for (const auto& item : listing) {
        std::string name = item.path().filename().string();
        // A prefix test, so files whose names extend the database's name are passed over too.
        if (name.starts_with(kDatabaseFileName)) continue;
        // A symlink is ruled out by itself because is_regular_file follows links; it is listed as
        // a stray even when named like a container.
        const bool container = name.starts_with("enc_") && name.ends_with(".dat") &&
                               item.is_regular_file(error) && !item.is_symlink(error);
        items.push_back(FolderItem{std::move(name), container});
    }
    return items;
}

std::vector<VaultProblem> findStrays(const std::vector<FolderItem>& items,
                                     const std::vector<CatalogueEntry>& entries) {
    std::unordered_set<std::string> catalogued;
    for (const auto& entry : entries) catalogued.insert(entry.file.StoredName);
    std::vector<VaultProblem> strays;
    for (const auto& item : items) {
        if (catalogued.contains(item.name)) continue;
        strays.push_back(VaultProblem{
            item.container ? VaultProblemKind::OrphanContainer : VaultProblemKind::StrayFile,
            std::nullopt,
            item.name,
            std::nullopt,
            {}});
    }
    // Directory order is unspecified; sorting makes reports of the same folder comparable.
    std::ranges::sort(strays, {}, &VaultProblem::storedName);
    return strays;
}

}  // namespace

Result<VaultCheckReport> CheckVault(DBManager& db, const VaultKeys& keys,
                                    const VaultCheckOptions& options) {
    auto lock = StorageLock::acquire(db.StorageDir());
    if (!lock) return std::unexpected(lock.error());
    // Alone or not, this only reads: any process may start working in the folder meanwhile.
    if (lock->exclusive()) {
        if (auto shared = lock->share(); !shared) return std::unexpected(shared.error());
    }

    // The folder is listed before the catalogue is read, so a file imported in between is no
    // stray.
    auto items = listStorage(db.StorageDir());
    if (!items) return std::unexpected(items.error());
    auto entries = db.GetCatalogue();
    if (!entries) return std::unexpected(entries.error());
    auto keyTables = db.CheckKeys(keys);
    if (!keyTables) return std::unexpected(keyTables.error());

    const int total = static_cast<int>(entries->size());
    std::atomic<int> next = 0;
    std::atomic<int> done = 0;
    std::mutex found;
    VaultCheckReport report;
    auto work = [&] {
        // next++ hands each index to one worker only. A stop is seen between entries here and
        // within an entry by the read callback.
        for (int i = next++; i < total && !options.stop.stop_requested(); i = next++) {
            auto problem = checkEntry(db, (*entries)[i], keys, keyTables->keyed, options.stop);
            // After a stop an empty result may mean an unfinished read, so the entry is neither
            // counted nor reported.
            if (options.stop.stop_requested()) return;
            if (problem) {
                const std::scoped_lock hold(found);
                report.problems.push_back(std::move(*problem));
            }
            // Each worker gets its own count, but the calls are not ordered: progress may see 5
            // before 4, and must bear calls from several threads at once.
            const int finished = ++done;
            if (options.progress) options.progress(finished, total);
        }
    };
    {
        std::vector<std::jthread> workers;
        // Starts at 1 because the calling thread works as well: 4 workers for 2 entries clamp to
        // 2, which is one extra thread. The inner max keeps the upper bound at 1 for an empty
        // catalogue, as clamp needs.
        for (int w = 1; w < std::clamp(options.workers, 1, std::max(total, 1)); ++w) {
            workers.emplace_back(work);
        }
        work();
    }
    report.entriesChecked = done;
    report.stopped = options.stop.stop_requested();
    // Workers finish in no fixed order. The sort must come before key tables and strays are added,
    // since those have no entryId to dereference.
    std::ranges::sort(report.problems, {}, [](const VaultProblem& p) { return *p.entryId; });
    if (report.stopped) return report;
    for (KeyTableDamage& damage : keyTables->damages) {
        report.problems.push_back(VaultProblem{VaultProblemKind::KeyDamaged, std::nullopt,
                                               std::move(damage.table), std::nullopt,
                                               std::move(damage.detail)});
    }
    std::ranges::move(findStrays(*items, *entries), std::back_inserter(report.problems));
    return report;
}

}  // namespace ark
