// DeriveKey against a plain argon2id_hash_raw call with the same parameters, in the same run.
//
//   kdf_bench [derivations per figure]     (default 8)

#include <argon2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_timing.h"
#include "core/crypto.h"
#include "core/database.h"

namespace {

constexpr std::string_view kPassword = "correct horse battery staple";
constexpr int kThreads = 4;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "kdf_bench: %s\n", what);
    std::exit(1);
}

void deriveKey(const ark::Bytes& salt) {
    if (!ark::DeriveKey(kPassword, salt)) die("DeriveKey failed");
}

// The parameters DeriveKey uses: Argon2id, t=2, 64 MiB, p=4, 32 bytes.
void plainArgon2id(const ark::Bytes& salt) {
    std::uint8_t key[32];
    if (argon2id_hash_raw(2, 64 * 1024, 4, kPassword.data(), kPassword.size(), salt.data(),
                          salt.size(), key, sizeof key) != ARGON2_OK) {
        die("argon2id_hash_raw failed");
    }
}

// kThreads threads share `count` derivations; returns derivations per second.
double perSecondWithThreads(const std::function<void(const ark::Bytes&)>& derive, int count,
                            const ark::Bytes& salt) {
    const double seconds = ark::bench::secondsOf([&] {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = t; i < count; i += kThreads) derive(salt);
            });
        }
    });
    return count / seconds;
}

// Authenticate with a wrong password against an unknown user name, interleaved: the two must
// cost the same, or response times tell which names exist.
void loginMedians(int count) {
    char folder[] = "/tmp/kdf-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) die("mkdtemp failed");
    {
        auto db = ark::InitDB(folder);
        if (!db) die("InitDB failed");
        const ark::SecretBytes masterKey = ark::GenerateSecretBytes(ark::kKeySize);
        if (!(*db)->AddUser("bench", kPassword, "viewer", 1, masterKey)) die("AddUser failed");
        std::vector<double> wrongPassword, unknownUser;
        for (int i = 0; i < count; ++i) {
            wrongPassword.push_back(
                ark::bench::secondsOf([&] { (void)(*db)->Authenticate("bench", "wrong"); }));
            unknownUser.push_back(
                ark::bench::secondsOf([&] { (void)(*db)->Authenticate("nobody", "wrong"); }));
        }
        const double wrong = ark::bench::median(wrongPassword);
        const double unknown = ark::bench::median(unknownUser);
        std::printf("%-34s %8.1f ms\n", "Authenticate, wrong password", wrong * 1e3);
        std::printf("%-34s %8.1f ms  %.2f x wrong password\n", "Authenticate, unknown user",
                    unknown * 1e3, unknown / wrong);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(kThreads, std::atoi(argv[1])) : 8;
    const ark::Bytes salt = ark::GenerateRandomBytes(ark::kSaltSize);
    std::printf("Argon2id t=2, 64 MiB, p=4; %d derivations per figure, %u hardware threads\n",
                count, std::thread::hardware_concurrency());

    // Interleaved, so that load from elsewhere falls on both alike.
    std::vector<double> plainTimes, deriveTimes;
    for (int i = 0; i < count; ++i) {
        plainTimes.push_back(ark::bench::secondsOf([&] { plainArgon2id(salt); }));
        deriveTimes.push_back(ark::bench::secondsOf([&] { deriveKey(salt); }));
    }
    const double plainMedian = ark::bench::median(plainTimes);
    const double deriveMedian = ark::bench::median(deriveTimes);
    const double plainRate = perSecondWithThreads(plainArgon2id, count, salt);
    const double deriveRate = perSecondWithThreads(deriveKey, count, salt);

    std::printf("%-34s %8.1f ms\n", "argon2id_hash_raw, median", plainMedian * 1e3);
    std::printf("%-34s %8.1f ms  %.2f x plain\n", "DeriveKey, median", deriveMedian * 1e3,
                deriveMedian / plainMedian);
    std::printf("%-34s %8.2f /s\n", "argon2id_hash_raw, 4 threads", plainRate);
    std::printf("%-34s %8.2f /s  %.2f x plain\n", "DeriveKey, 4 threads", deriveRate,
                deriveRate / plainRate);
    loginMedians(count);
    return 0;
}
