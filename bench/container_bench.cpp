// Container throughput against baselines measured in the same run.
//
//   container_bench [MiB]     (or ARK_BENCH_MIB=...; default 1024)
//
// Baselines: a plain 64 KiB read+write copy of the same file, bare EVP AES-256-GCM over 64 KiB
// blocks in memory, and the `age` tool sealing and opening the same file, file to file, with a
// key pair made for the run. Each figure is the median of several interleaved rounds.

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "core/container/chunk_pipeline.h"
#include "core/container/container.h"
#include "core/crypto/crypto.h"

namespace fs = std::filesystem;

namespace {

// Read size of the plain copy and length of each bare GCM block. The printed baseline label says
// 64 KiB in fixed text, so the two change together.
constexpr std::size_t kBlock = 65536;
// Rounds that count. Odd, so the median is a true middle: of 3 sorted times it takes index 1.
constexpr int kRounds = 3;
// Rates are in decimal megabytes, though the file size is given in MiB.
constexpr double kMB = 1e6;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "container_bench: %s\n", what.c_str());
    std::exit(1);
}

// The argument wins over the environment variable. Text without leading digits parses as 0 and is
// refused along with negative sizes; 1024 gives 1024 << 20 = 1073741824 bytes. The result is a
// whole number of MiB, so it always divides evenly into 64 KiB blocks.
std::size_t requestedBytes(int argc, char** argv) {
    const char* text = argc > 1 ? argv[1] : std::getenv("ARK_BENCH_MIB");
    const long mib = text != nullptr ? std::strtol(text, nullptr, 10) : 1024;
    if (mib <= 0) die("size must be a positive number of MiB");
    return static_cast<std::size_t>(mib) << 20;
}

// Owns one descriptor and closes it at the end of the scope. Pass the raw fd on, not a copy of
// this object, or the same descriptor would be closed twice.
struct Fd {
    int fd;
    explicit Fd(int value) : fd(value) {
        if (fd < 0) die("open failed");
    }
    ~Fd() { ::close(fd); }
};

// write() may take fewer bytes than offered, so the loop goes on from where the last call stopped.
void writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) die("write failed");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void writeAllAt(int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n <= 0) die("write failed");
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
}

// Written with one small buffer so that the peak memory figure reflects the container runs.
void makeSourceFile(const fs::path& path, std::size_t size) {
    Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    ark::Bytes block = ark::GenerateRandomBytes(kBlock);
    // 1 MiB takes 16 passes. Pass k flips byte k % 65536 of the same buffer, so a block differs
    // from the one before it without new random data for each.
    for (std::size_t done = 0; done < size; done += kBlock) {
        block[done / kBlock % kBlock] ^= 0x5a;  // no two blocks alike
        writeAll(out.fd, block.data(), std::min(kBlock, size - done));
    }
}

void plainCopy(const fs::path& from, const fs::path& to) {
    Fd in(::open(from.c_str(), O_RDONLY));
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    std::vector<std::uint8_t> buffer(kBlock);
    for (;;) {
        const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
        if (n < 0) die("read failed");
        // Zero means end of file; a short read is no end, and only the n bytes that arrived are
        // written.
        if (n == 0) break;
        writeAll(out.fd, buffer.data(), static_cast<std::size_t>(n));
    }
}

// Bare EVP AES-256-GCM over `size` bytes in 64 KiB blocks, one nonce per block, tag included.
void bareGcm(const ark::Bytes& key, std::size_t size, bool decrypt) {
    // One context serves the whole run. Cipher and key are set once before the loop, and each
    // block then sets only the nonce, so the key setup is not paid per block.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    std::vector<std::uint8_t> in(kBlock, 0x33), out(kBlock), tag(ark::kTagSize);
    std::uint8_t nonce[ark::kNonceSize] = {};
    const EVP_CIPHER* cipher = EVP_aes_256_gcm();
    int len = 0;
    if (decrypt) {
        // A genuine tag for the block, so that every open below succeeds.
        EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nonce);
        EVP_EncryptUpdate(ctx.get(), out.data(), &len, in.data(), kBlock);
        EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &len);
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, ark::kTagSize, tag.data());
        // The sealed block becomes the input and the old clear block the scratch output. The loop
        // never changes in or nonce, so this single tag fits every pass.
        std::swap(in, out);
        EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nullptr);
    } else {
        EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nullptr);
    }
    for (std::size_t done = 0; done < size; done += kBlock) {
        if (decrypt) {
            // The null cipher and key keep those set above. The tag must be set before the final
            // call, which is where GCM compares it and reports a mismatch.
            if (EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, nonce) != 1 ||
                EVP_DecryptUpdate(ctx.get(), out.data(), &len, in.data(), kBlock) != 1 ||
                EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, ark::kTagSize, tag.data()) !=
                    1 ||
                EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &len) != 1) {
                die("bare GCM open failed");
            }
        } else if (EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, nonce) != 1 ||
                   EVP_EncryptUpdate(ctx.get(), out.data(), &len, in.data(), kBlock) != 1 ||
                   EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &len) != 1 ||
                   EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, ark::kTagSize,
                                       tag.data()) != 1) {
            die("bare GCM seal failed");
        }
    }
}

// Returns the new container's path.
fs::path encrypt(const ark::Bytes& key, const fs::path& from, const fs::path& dir) {
    // Only a folder is passed in; the container's path comes back in the result, and the caller
    // needs it to open the container and to remove it later.
    auto sealed = ark::EncryptFileStream(key, from, dir);
    if (!sealed) die(sealed.error().message);
    return sealed->path;
}

// As the desktop and the client write a file: each opening thread writes its chunks at their place.
void decryptToFile(const ark::Bytes& key, const fs::path& from, const fs::path& to) {
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    const auto opened = ark::DecryptFileAtOffsets(
        key, from, [&](std::span<const std::uint8_t> clear, std::uint64_t offset) {
            writeAllAt(out.fd, clear.data(), clear.size(), static_cast<off_t>(offset));
            return ark::Status{};
        });
    if (!opened) die(opened.error().message);
}

// Drops the clear data as it arrives, so no output file weighs on the figure and it can be set
// against the bare GCM open.
void decryptToSink(const ark::Bytes& key, const fs::path& from) {
    const ark::Status status = ark::DecryptFileStream(
        key, from, [](std::span<const std::uint8_t>) { return ark::Status{}; });
    if (!status) die(status.error().message);
}

// Runs a program found on PATH with its output thrown away; the exit code, or 127 when it cannot
// be started.
int runProgram(std::vector<std::string> args, const fs::path& output = "/dev/null") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These redirections take effect in the child only. Standard output goes to the given file,
    // which is how create() catches the recipient.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The pointers reach into args, taken by value, so they stay valid through the spawn. The
    // array must end with a null pointer.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return 127;
    int status = 0;
    // A child killed by a signal has no exit code and counts as 127 too, so callers need only
    // compare with 0.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 127;
    return WEXITSTATUS(status);
}

// The age tool with a key pair of its own for this run.
struct Age {
    fs::path identity;
    std::string recipient;

    // None when age or age-keygen cannot be run; why goes into reason.
    static std::optional<Age> create(const fs::path& dir, std::string& reason) {
        Age age{dir / "age.key", {}};
        if (runProgram({"age", "--version"}) != 0) {
            reason = "age not found (scripts/bootstrap installs it)";
            return std::nullopt;
        }
        const fs::path recipientFile = dir / "age.pub";
        // The order matters: the first call writes the key pair's file, the second reads it and
        // prints the public half, which lands in recipientFile.
        if (runProgram({"age-keygen", "-o", age.identity.string()}) != 0 ||
            runProgram({"age-keygen", "-y", age.identity.string()}, recipientFile) != 0) {
            reason = "age-keygen failed";
            return std::nullopt;
        }
        // Reads up to the first whitespace, so the line's newline does not end up in the -r
        // argument.
        std::ifstream(recipientFile) >> age.recipient;
        if (age.recipient.empty()) {
            reason = "age-keygen gave no recipient";
            return std::nullopt;
        }
        return age;
    }

    void seal(const fs::path& from, const fs::path& to) const {
        if (runProgram({"age", "-r", recipient, "-o", to.string(), from.string()}) != 0) {
            die("age could not seal " + from.string());
        }
    }

    void open(const fs::path& from, const fs::path& to) const {
        if (runProgram({"age", "-d", "-i", identity.string(), "-o", to.string(), from.string()}) !=
            0) {
            die("age could not open " + from.string());
        }
    }
};

// Every run starts with no dirty pages pending, so one run's writeback does not land on the next.
double secondsFromClean(const std::function<void()>& run) {
    ::sync();
    // The flush above stays outside the timed part.
    return ark::bench::secondsOf(run);
}

// Peak resident memory since the last reset, in KiB.
long peakRssKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // Skips the 6 characters of the label; strtol then passes over the padding and stops
        // before the unit, so "VmHWM:   5120 kB" gives 5120.
        if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

void resetPeakRss() {
    // Linux takes this value as the order to set the peak back to the current resident size.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// One line of the verdict. With atLeast the measured value must reach the target, equality
// included; without it, it must stay strictly below. A non-empty unmeasured makes the goal a miss
// whatever the numbers say.
struct Goal {
    const char* name;
    double measured;
    double target;
    bool atLeast;
    std::string unmeasured = {};  // why there is no figure
};

}  // namespace

int main(int argc, char** argv) {
    const std::size_t size = requestedBytes(argc, argv);
    std::string pattern = (fs::temp_directory_path() / "ark_container_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) die("cannot make a temp folder");
    const fs::path dir = pattern;
    const fs::path source = dir / "clear.bin";
    fs::path container;
    const fs::path output = dir / "out.bin";
    const ark::Bytes key = ark::GenerateRandomBytes(ark::kKeySize);

    std::printf("file: %zu MiB in %s, %d rounds, median shown\n", size >> 20, dir.c_str(), kRounds);
    makeSourceFile(source, size);
    resetPeakRss();

    std::string ageMissing;
    const std::optional<Age> age = Age::create(dir, ageMissing);
    const fs::path ageSealed = dir / "clear.bin.age";

    std::vector<double> copy, gcmSeal, gcmOpen, enc, decFile, decSink, ageSeal, ageOpen;
    // An unmeasured round comes first: on a virtual machine the first touch of memory the guest
    // has not used yet costs far more than the work itself, and would weigh on the first round.
    for (int round = -1; round < kRounds; ++round) {
        copy.push_back(secondsFromClean([&] { plainCopy(source, output); }));
        fs::remove(output);
        gcmSeal.push_back(secondsFromClean([&] { bareGcm(key, size, false); }));
        gcmOpen.push_back(secondsFromClean([&] { bareGcm(key, size, true); }));
        // Like the copy: a fresh file, not the cost of dropping the old.
        if (!container.empty()) fs::remove(container);
        enc.push_back(secondsFromClean([&] { container = encrypt(key, source, dir); }));
        decFile.push_back(secondsFromClean([&] { decryptToFile(key, container, output); }));
        if (fs::file_size(output) != size) die("decrypted size differs from the source");
        fs::remove(output);
        decSink.push_back(secondsFromClean([&] { decryptToSink(key, container); }));
        if (age) {
            fs::remove(ageSealed);
            ageSeal.push_back(secondsFromClean([&] { age->seal(source, ageSealed); }));
            ageOpen.push_back(secondsFromClean([&] { age->open(ageSealed, output); }));
            if (fs::file_size(output) != size) die("age's output differs in size from the source");
            fs::remove(output);
        }
    }
    for (auto* runs : {&copy, &gcmSeal, &gcmOpen, &enc, &decFile, &decSink, &ageSeal, &ageOpen}) {
        if (!runs->empty()) runs->erase(runs->begin());  // the warm-up round
    }
    const long peakKiB = peakRssKiB();
    fs::remove_all(dir);

    const double mb = static_cast<double>(size) / kMB;
    const auto rate = [&](const std::vector<double>& seconds) {
        return mb / ark::bench::median(seconds);
    };
    std::printf("%-34s %9.0f MB/s\n", "plain 64 KiB copy (baseline)", rate(copy));
    std::printf("%-34s %9.0f MB/s\n", "bare AES-256-GCM seal (baseline)", rate(gcmSeal));
    std::printf("%-34s %9.0f MB/s\n", "bare AES-256-GCM open (baseline)", rate(gcmOpen));
    std::printf("%-34s %9.0f MB/s  %.2f x copy\n", "EncryptFileStream file->file", rate(enc),
                rate(enc) / rate(copy));
    std::printf("%-34s %9.0f MB/s  %.2f x copy  %.2f x sealing\n",
                "DecryptFileAtOffsets file->file", rate(decFile), rate(decFile) / rate(copy),
                rate(decFile) / rate(enc));
    std::printf("%-34s %9.0f MB/s  %.2f x bare GCM open\n", "DecryptFileStream file->sink",
                rate(decSink), rate(decSink) / rate(gcmOpen));
    std::printf("%-34s %9.1f MiB\n", "peak resident memory", peakKiB / 1024.0);
    double sealVsAge = 0, openVsAge = 0;
    if (age) {
        sealVsAge = rate(enc) / rate(ageSeal);
        openVsAge = rate(decFile) / rate(ageOpen);
        std::printf("%-34s %9.0f MB/s\n", "age seal file->file (baseline)", rate(ageSeal));
        std::printf("%-34s %9.0f MB/s\n", "age open file->file (baseline)", rate(ageOpen));
        std::printf("%-34s %9.2f x age\n", "EncryptFileStream file->file", sealVsAge);
        std::printf("%-34s %9.2f x age\n", "DecryptFileAtOffsets file->file", openVsAge);
    }
    std::printf("%-34s %9zu\n", "sealing/opening threads",
                ark::ChunkPipeline::defaultWorkerCount());

    const Goal goals[] = {
        {"encrypt file->file >= 0.8 x copy", rate(enc) / rate(copy), 0.8, true},
        {"decrypt file->file >= 0.8 x copy", rate(decFile) / rate(copy), 0.8, true},
        {"decrypt file->file >= 0.9 x encrypt", rate(decFile) / rate(enc), 0.9, true},
        {"decrypt to sink >= 0.6 x bare GCM", rate(decSink) / rate(gcmOpen), 0.6, true},
        {"peak resident memory < 32 MiB", peakKiB / 1024.0, 32.0, false},
        {"encrypt file->file >= 2 x age", sealVsAge, 2.0, true, ageMissing},
        {"decrypt file->file >= 2 x age", openVsAge, 2.0, true, ageMissing},
    };
    for (const Goal& goal : goals) {
        if (!goal.unmeasured.empty()) {
            std::printf("MISS  %s (%s)\n", goal.name, goal.unmeasured.c_str());
            continue;
        }
        const bool met = goal.atLeast ? goal.measured >= goal.target : goal.measured < goal.target;
        std::printf("%s  %s (%.3f)\n", met ? "PASS" : "MISS", goal.name, goal.measured);
    }
    return 0;
}
