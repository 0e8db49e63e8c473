// Backups against the tools an operator would use instead, measured in the same run.
//
//   backup_bench [MiB]     (or ARK_BENCH_MIB=...; default 1024), spread over 1,000 files
//
// A vault of 1,000 sealed files; then, in each round, a first generation of it in an empty backup
// folder beside `cp -a` of its secure_storage/ to an empty folder, and a second generation of the
// unchanged vault beside `rsync -a` of secure_storage/ onto that first copy. The page cache is
// flushed (sync) before each run, and a run's own writes are part of it only as far as the run
// itself flushes them: the backup flushes every file before its manifest, cp and rsync flush
// nothing, so `cp -a` followed by a sync is shown as well. Medians of the rounds.
// Goals: the first generation at most 1.2 x `cp -a`, the second at most 1 x `rsync -a`.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_checks.h"
#include "bench_timing.h"
#include "core/backup/backup.h"
#include "core/catalogue/database.h"
#include "core/container/container.h"
#include "core/crypto/crypto.h"
#include "core/keys/vault_keys.h"

namespace fs = std::filesystem;
using ark::bench::die;
using ark::bench::need;

namespace {

constexpr int kFiles = 1000;
constexpr int kRounds = 3;

std::size_t requestedBytes(int argc, char** argv) {
    const char* text = argc > 1 ? argv[1] : std::getenv("ARK_BENCH_MIB");
    const long mib = text != nullptr ? std::strtol(text, nullptr, 10) : 1024;
    if (mib <= 0) die("size must be a positive number of MiB");
    return static_cast<std::size_t>(mib) << 20;
}

// Runs a program to its end, its output dropped; dies unless it exits with 0.
void runTool(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) die(args[0] + " cannot be started (scripts/bootstrap bench installs it)");
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        die(args[0] + " failed");
    }
}

// A vault in root/vault with kFiles sealed files of size / kFiles bytes each, catalogued.
fs::path makeVault(const fs::path& root, std::size_t size) {
    auto db = need(ark::InitDB(root / "vault"), "make the vault");
    const auto keys = ark::MasterKeyOnly(ark::GenerateSecretBytes(ark::kKeySize));
    const auto fileKeys = need(db->KeysForNewFile(*keys), "keys for new files");
    ark::Bytes content = ark::GenerateRandomBytes(size / kFiles);
    const fs::path source = root / "clear.bin";
    for (int i = 0; i < kFiles; ++i) {
        content[static_cast<std::size_t>(i) % content.size()] ^= 0x5a;  // no two files alike
        std::ofstream(source, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()),
                   static_cast<std::streamsize>(content.size()));
        const auto sealed =
            need(ark::EncryptFileStream(fileKeys.containerKey, source, db->StorageDir()), "seal");
        need(db->AddFileRecord("file " + std::to_string(i), sealed.path.filename().string(),
                               static_cast<std::int64_t>(content.size()), 1, fileKeys),
             "catalogue");
    }
    fs::remove(source);
    return db->StorageDir();
}

double secondsFromClean(const std::function<void()>& run) {
    ::sync();
    return ark::bench::secondsOf(run);
}

ark::BackupOutcome backUp(const fs::path& storage, const fs::path& dest) {
    return need(ark::TakeBackup(storage, dest), "backup");
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t size = requestedBytes(argc, argv);
    std::string pattern = (fs::temp_directory_path() / "ark_backup_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) die("cannot make a temp folder");
    const fs::path root = pattern;
    std::printf("vault: %d files, %zu MiB in %s, %d rounds, median shown\n", kFiles, size >> 20,
                root.c_str(), kRounds);
    const fs::path storage = makeVault(root, size);
    const fs::path dest = root / "backups";
    const fs::path copy = root / "copy";

    std::vector<double> first, cp, cpSynced, second, rsync;
    for (int round = 0; round < kRounds; ++round) {
        fs::remove_all(dest);
        fs::remove_all(copy);
        ark::BackupOutcome made;
        first.push_back(secondsFromClean([&] { made = backUp(storage, dest); }));
        if (made.containers != kFiles) die("the first generation lacks containers");
        cp.push_back(secondsFromClean([&] { runTool({"cp", "-a", storage, copy}); }));
        cpSynced.push_back(cp.back() + ark::bench::secondsOf([] { ::sync(); }));
        second.push_back(secondsFromClean([&] { made = backUp(storage, dest); }));
        if (made.sharedWithPrevious != kFiles) die("the second generation copied containers");
        rsync.push_back(secondsFromClean([&] {
            runTool({"rsync", "-a", storage.string() + "/", copy.string() + "/"});
        }));
    }
    fs::remove_all(root);

    const double firstRatio = ark::bench::median(first) / ark::bench::median(cp);
    const double secondRatio = ark::bench::median(second) / ark::bench::median(rsync);
    std::printf("%-40s %8.3f s\n", "first generation (TakeBackup)", ark::bench::median(first));
    std::printf("%-40s %8.3f s\n", "cp -a to an empty folder (baseline)", ark::bench::median(cp));
    std::printf("%-40s %8.3f s\n", "cp -a, then sync", ark::bench::median(cpSynced));
    std::printf("%-40s %8.3f s\n", "second generation, vault unchanged",
                ark::bench::median(second));
    std::printf("%-40s %8.3f s\n", "rsync -a onto the copy (baseline)", ark::bench::median(rsync));
    std::printf("%-40s %8.2f x cp -a, %.2f x cp -a + sync\n", "first generation", firstRatio,
                ark::bench::median(first) / ark::bench::median(cpSynced));
    std::printf("%-40s %8.2f x rsync -a\n", "second generation", secondRatio);
    std::printf("%s  first generation at most 1.2 x cp -a (%.2f)\n",
                firstRatio <= 1.2 ? "PASS" : "MISS", firstRatio);
    std::printf("%s  second generation at most 1 x rsync -a (%.2f)\n",
                secondRatio <= 1.0 ? "PASS" : "MISS", secondRatio);
    return 0;
}
