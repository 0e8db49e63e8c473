// Reading a file from the mounted vault against opening the same container, in the same run.
//
//   mount_bench [MiB]     (or ARK_BENCH_MIB=...; default 1024)
//
// A vault in a temp folder holds one file of random bytes; it is read from the mount, as `cat`
// reads, with 1 MiB reads into a buffer dropped at once, and its container is opened by
// DecryptFileStream into a sink that drops the bytes. Each figure is the median of three
// interleaved rounds after an unmeasured one. Goal: the mount at least 0.5 x the container.
// Needs /dev/fuse and fusermount3.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bench_checks.h"
#include "bench_timing.h"
#include "core/catalogue/database.h"
#include "core/container/container.h"
#include "core/crypto/crypto.h"
#include "core/files/file_import.h"
#include "core/mount/mounted_vault.h"
#include "mount/fuse_mount.h"

namespace fs = std::filesystem;
using ark::bench::die;
using ark::bench::need;

namespace {

constexpr int kRounds = 3;
constexpr std::size_t kReadSize = 1 << 20;
constexpr double kGoal = 0.5;

std::size_t requestedBytes(int argc, char** argv) {
    const char* text = argc > 1 ? argv[1] : std::getenv("ARK_BENCH_MIB");
    const long mib = text != nullptr ? std::strtol(text, nullptr, 10) : 1024;
    if (mib <= 0) die("size must be a positive number of MiB");
    return static_cast<std::size_t>(mib) << 20;
}

void writeRandomFile(const fs::path& path, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) die("cannot create " + path.string());
    ark::Bytes block(kReadSize);
    for (std::size_t written = 0; written < size; written += block.size()) {
        ark::GenerateRandomBytes(block);
        if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
            die("cannot write " + path.string());
        }
    }
    ::close(fd);
}

// Reads the file to its end with reads of kReadSize; returns the bytes read.
std::size_t readThrough(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) die("cannot open " + path.string());
    std::vector<char> buffer(kReadSize);
    std::size_t total = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) die("read from the mount failed");
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t size = requestedBytes(argc, argv);
    std::string pattern = (fs::temp_directory_path() / "ark_mount_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) die("cannot make a temp folder");
    const fs::path dir = pattern;
    const fs::path mountPoint = dir / "mnt";
    fs::create_directory(mountPoint);

    auto db = need(ark::InitDB(dir), "open the vault");
    const auto megakey = need(db->SetupFirstAdminWithMegakey("admin", "admin-pass"), "set up");
    const auto keys = need(db->RecoverWithMegakey(megakey), "unlock");
    std::printf("file: %zu MiB in %s, %d rounds, median shown\n", size >> 20, dir.c_str(), kRounds);
    writeRandomFile(dir / "clear.bin", size);
    need(ark::ImportFile(*db, *keys, dir / "clear.bin", 1), "import");
    fs::remove(dir / "clear.bin");
    const auto files = need(db->GetFiles(10, *keys), "list");
    const auto fileKeys = need(keys->keysFor(files.front().seal), "open the row's keys");
    const fs::path container =
        need(ark::ContainerPath(db->StorageDir(), files.front().StoredName), "find the container");

    ark::MountedVault vault(*db, need(db->Authenticate("admin", "admin-pass"), "log in"), {});
    auto mounted = need(mount::FuseMount::mount(vault, mountPoint), "mount");
    auto serving = std::async(std::launch::async, [&] { return mounted->serve(); });

    std::vector<double> fromMount, toSink;
    for (int round = -1; round < kRounds; ++round) {
        fromMount.push_back(ark::bench::secondsOf([&] {
            if (readThrough(mountPoint / "clear.bin") != size) die("the mount gave another size");
        }));
        toSink.push_back(ark::bench::secondsOf([&] {
            need(
                ark::DecryptFileStream(fileKeys.containerKey, container,
                                       [](std::span<const std::uint8_t>) { return ark::Status{}; }),
                "open the container");
        }));
    }
    fromMount.erase(fromMount.begin());  // the unmeasured round
    toSink.erase(toSink.begin());

    const std::string unmount = "fusermount3 -u '" + mountPoint.string() + "'";
    if (std::system(unmount.c_str()) != 0) die("cannot unmount " + mountPoint.string());
    need(serving.get(), "serve");
    mounted.reset();
    fs::remove_all(dir);

    const double mb = static_cast<double>(size) / 1e6;
    const double mountRate = mb / ark::bench::median(fromMount);
    const double sinkRate = mb / ark::bench::median(toSink);
    std::printf("%-38s %9.0f MB/s\n", "DecryptFileStream file->sink (baseline)", sinkRate);
    std::printf("%-38s %9.0f MB/s  %.2f x container\n", "mounted file, 1 MiB reads", mountRate,
                mountRate / sinkRate);
    const double ratio = mountRate / sinkRate;
    std::printf("%s  mounted read at least %.1f x opening the container (%.2f)\n",
                ratio >= kGoal ? "PASS" : "MISS", kGoal, ratio);
    return 0;
}
