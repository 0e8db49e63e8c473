/*
 * Names, lists and removes the generation folders of a backup destination. A folder counts as a
 * generation by its name and as complete by having a manifest file, so the state lives in the
 * folder itself and nowhere else. The public functions that work on a destination start from one
 * listing sorted oldest first, and the choice of the next name, the newest generation and the ones
 * to prune rests on that naming and order.
 */
#include "core/backup/generations.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "core/backup/manifest.h"

namespace ark {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSecondNameLength = 20;  // 2026-12-18T13-05-09Z

// Names of the same second sort by their suffix's number, "-10" after "-9".
std::pair<std::string, int> sortKey(const fs::path& folder) {
    const std::string name = folder.filename().string();
    int suffix = 0;
    if (name.size() > kSecondNameLength) {
        // Parsing starts after the dash, so a name ending in "Z-10" gives 10. A name without a
        // suffix keeps 0 and sorts before its numbered siblings.
        std::from_chars(name.data() + kSecondNameLength + 1, name.data() + name.size(), suffix);
    }
    return {name.substr(0, kSecondNameLength), suffix};
}

Result<std::vector<fs::path>> generationFolders(const fs::path& dest) {
    std::vector<fs::path> folders;
    std::error_code error;
    for (fs::directory_iterator it(dest, error), end; !error && it != end; it.increment(error)) {
        // is_directory follows links, so the symlink test is what keeps a link to a folder out of
        // the list, and so out of any removal.
        if (it->is_directory(error) && !it->is_symlink(error) &&
            isGenerationName(it->path().filename().string())) {
            folders.push_back(it->path());
        }
    }
    if (error) return fail("list " + dest.string() + ": " + error.message());
    std::ranges::sort(folders, {}, [](const fs::path& folder) { return sortKey(folder); });
    return folders;
}

// Looks just for the manifest's presence and does not read it, which is why a backup must write it
// last and a removal must delete it first.
bool complete(const fs::path& generation) {
    std::error_code error;
    return fs::is_regular_file(generation / kManifestName, error);
}

}  // namespace

std::string GenerationName(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char name[kSecondNameLength + 1];
    // UTC fields of fixed width, from the year down to the second, make the order of the text the
    // order of time.
    std::strftime(name, sizeof name, "%Y-%m-%dT%H-%M-%SZ", &utc);
    return name;
}

bool isGenerationName(std::string_view name) {
    // The length test comes first so that positions 10 and 19 exist.
    if (name.size() < kSecondNameLength || name[10] != 'T' || name[19] != 'Z') return false;
    const std::string_view suffix = name.substr(kSecondNameLength);
    // Either nothing follows the Z, or a dash with at least one digit; a lone dash is refused.
    return suffix.empty() ||
           (suffix.size() > 1 && suffix[0] == '-' &&
            std::ranges::all_of(suffix.substr(1), [](char c) { return c >= '0' && c <= '9'; }));
}

Result<std::string> NextGenerationName(const fs::path& dest,
                                       std::chrono::system_clock::time_point now) {
    auto folders = generationFolders(dest);
    if (!folders) return std::unexpected(folders.error());
    const std::string name = GenerationName(now);
    // After every generation of the same second, so that names keep the order of the runs.
    int last = 0;
    for (const fs::path& folder : *folders) {
        const auto [second, suffix] = sortKey(folder);
        // The plain name counts as 1, so the second run of a second gets "-2". With the plain
        // name, "-9" and "-10" present, last is 10 and the next is "-11"; gaps are not filled.
        if (second == name) last = std::max(last, suffix == 0 ? 1 : suffix);
    }
    return last == 0 ? name : name + "-" + std::to_string(last + 1);
}

Result<std::vector<fs::path>> CompleteGenerations(const fs::path& dest) {
    auto folders = generationFolders(dest);
    if (!folders) return folders;
    // Erasing keeps the sorted order, so the last element is the newest complete generation.
    std::erase_if(*folders, [](const fs::path& folder) { return !complete(folder); });
    return folders;
}

Result<int> RemoveUnfinishedGenerations(const fs::path& dest) {
    auto folders = generationFolders(dest);
    if (!folders) return std::unexpected(folders.error());
    int removed = 0;
    for (const fs::path& folder : *folders) {
        // A backup still running has no manifest either, so the caller must hold the folder's
        // lock.
        if (complete(folder)) continue;
        std::error_code error;
        fs::remove_all(folder, error);
        if (error) return fail("remove " + folder.string() + ": " + error.message());
        ++removed;
    }
    return removed;
}

Result<int> PruneGenerations(const fs::path& dest, int keep, const MomentReached& reached) {
    auto generations = CompleteGenerations(dest);
    if (!generations) return std::unexpected(generations.error());
    int removed = 0;
    // With five generations and keep at 3, i takes 0 and 1, the two oldest. Adding keep to i,
    // instead of subtracting it from the size, avoids unsigned wraparound when there are fewer
    // than keep.
    for (std::size_t i = 0; i + static_cast<std::size_t>(keep) < generations->size(); ++i) {
        const fs::path& generation = (*generations)[i];
        std::error_code error;
        // The manifest goes first: a prune cut short leaves remains, not a damaged generation.
        fs::remove(generation / kManifestName, error);
        if (!error && reached) reached("pruning");
        if (!error) fs::remove_all(generation, error);
        if (error) return fail("remove " + generation.string() + ": " + error.message());
        ++removed;
    }
    return removed;
}

}  // namespace ark
