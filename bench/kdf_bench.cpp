// DeriveKey against a plain argon2id_hash_raw call with the same parameters, in the same run.
// Goals: the same key; DeriveKey's median at most half of plain libargon2's (its working memory
// is pooled, so it pays no page faults); the process's peak resident memory grows by at most the
// pool's four 64 MiB blocks while more threads than derivation slots derive at once; a login to
// a vault whose levels are held by keys (Argon2id, the account's wrapping, one X25519 and a few
// HKDF steps) at most 1.05 times a login to a vault of the original format.
//
//   kdf_bench [derivations per figure]     (default 8)

#include <argon2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_timing.h"
#include "core/catalogue/database.h"
#include "core/crypto/crypto.h"
#include "core/keys/file_conversion.h"
#include "core/keys/key_database.h"
#include "core/keys/key_tables.h"
#include "core/keys/level_keys_setup.h"
#include "core/keys/session_opening.h"

namespace {

constexpr std::string_view kPassword = "correct horse battery staple";
constexpr int kThreads = 4;
constexpr double kSpeedGoal = 0.5;        // DeriveKey's median against plain libargon2's
constexpr double kKeyedLoginGoal = 1.05;  // a keyed login's median against the original's
constexpr long kBlockMiB = 64;
constexpr long kPoolBlocks = 4;
// Beside the blocks: the stacks and heap arenas of the threads that take part.
constexpr long kOtherGrowthMiB = 8;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "kdf_bench: %s\n", what);
    std::exit(1);
}

const char* passOrMiss(bool met) {
    return met ? "PASS" : "MISS";
}

ark::Bytes deriveKeyBytes(const ark::Bytes& salt) {
    auto key = ark::DeriveKey(kPassword, salt);
    if (!key) die("DeriveKey failed");
    return ark::Bytes(key->begin(), key->end());
}

void deriveKey(const ark::Bytes& salt) {
    (void)deriveKeyBytes(salt);
}

// The parameters DeriveKey uses: Argon2id, t=2, 64 MiB, p=4, 32 bytes.
ark::Bytes plainArgon2idBytes(const ark::Bytes& salt) {
    ark::Bytes key(32);
    if (argon2id_hash_raw(2, 64 * 1024, 4, kPassword.data(), kPassword.size(), salt.data(),
                          salt.size(), key.data(), key.size()) != ARGON2_OK) {
        die("argon2id_hash_raw failed");
    }
    return key;
}

void plainArgon2id(const ark::Bytes& salt) {
    (void)plainArgon2idBytes(salt);
}

// A figure of this process from /proc/self/status, in MiB.
long statusMiB(std::string_view field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field)) return std::stol(line.substr(field.size())) / 1024;
    }
    die("no memory figures in /proc/self/status");
}

// Twice as many threads as derivation slots, before anything else has touched memory; returns
// how far the peak resident memory rose above where it stood.
long peakGrowthMiBWithEightThreads(const ark::Bytes& salt) {
    const long before = statusMiB("VmRSS:");
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 2 * kThreads; ++t) {
            threads.emplace_back([&] {
                deriveKey(salt);
                deriveKey(salt);
            });
        }
    }
    return statusMiB("VmHWM:") - before;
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
        const auto keys = ark::MasterKeyOnly(ark::GenerateSecretBytes(ark::kKeySize));
        if (!(*db)->AddUser("bench", kPassword, "viewer", 1, *keys)) die("AddUser failed");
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

// A vault with the account "bench"; converted to keyed levels, and the account through its first
// login, when keyed is set.
std::unique_ptr<ark::DBManager> benchVault(const std::filesystem::path& folder, bool keyed) {
    auto db = ark::InitDB(folder);
    if (!db) die("InitDB failed");
    auto megakey = (*db)->SetupFirstAdminWithMegakey("chief", "chief pass");
    if (!megakey) die("SetupFirstAdminWithMegakey failed");
    auto masterKeys = (*db)->RecoverWithMegakey(*megakey);
    if (!masterKeys) die("RecoverWithMegakey failed");
    if (!(*db)->AddUser("bench", kPassword, "viewer", 5, **masterKeys)) die("AddUser failed");
    if (!keyed) return std::move(*db);
    auto keys = ark::KeyDatabase::open((*db)->StorageDir());
    if (!keys) die("KeyDatabase::open failed");
    const ark::SecretBytes digest = ark::HashMegakey(*megakey);
    if (!ark::SetUpLevelKeys(**keys, digest)) die("SetUpLevelKeys failed");
    auto session =
        ark::OpenMegakeySession((*keys)->connection(), digest, *(*masterKeys)->masterKey());
    if (!session) die("OpenMegakeySession failed");
    auto converted = ark::ConvertFiles(**keys, **session, {});
    if (!converted || !converted->finished) die("ConvertFiles failed");
    if (!(*db)->Authenticate("bench", kPassword)) die("first login failed");
    auto accountKey = ark::AccountPublicKey((*keys)->connection(), "bench");
    if (!accountKey || !accountKey->has_value()) die("the first login gave no key pair");
    return std::move(*db);
}

// A login of the same account to a keyed vault and to one of the original format, interleaved.
void keyedLoginMedians(int count) {
    char folder[] = "/tmp/kdf-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) die("mkdtemp failed");
    {
        const auto original = benchVault(std::filesystem::path(folder) / "original", false);
        const auto keyed = benchVault(std::filesystem::path(folder) / "keyed", true);
        std::vector<double> originalTimes, keyedTimes;
        for (int i = 0; i < count; ++i) {
            originalTimes.push_back(ark::bench::secondsOf([&] {
                if (!original->Authenticate("bench", kPassword)) die("login failed");
            }));
            keyedTimes.push_back(ark::bench::secondsOf([&] {
                if (!keyed->Authenticate("bench", kPassword)) die("keyed login failed");
            }));
        }
        const double originalMedian = ark::bench::median(originalTimes);
        const double keyedMedian = ark::bench::median(keyedTimes);
        std::printf("%-34s %8.1f ms\n", "login, original format", originalMedian * 1e3);
        std::printf("%-34s %8.1f ms  %.3f x original (goal <= %.2f)  %s\n", "login, keyed levels",
                    keyedMedian * 1e3, keyedMedian / originalMedian, kKeyedLoginGoal,
                    passOrMiss(keyedMedian <= kKeyedLoginGoal * originalMedian));
    }
    std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(kThreads, std::atoi(argv[1])) : 8;
    const ark::Bytes salt = ark::GenerateRandomBytes(ark::kSaltSize);
    std::printf("Argon2id t=2, 64 MiB, p=4; %d derivations per figure, %u hardware threads\n",
                count, std::thread::hardware_concurrency());
    const long growthMiB = peakGrowthMiBWithEightThreads(salt);
    const bool sameKey = deriveKeyBytes(salt) == plainArgon2idBytes(salt);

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
    std::printf("%-34s %8.1f ms  %.2f x plain (goal <= %.2f)  %s\n", "DeriveKey, median",
                deriveMedian * 1e3, deriveMedian / plainMedian, kSpeedGoal,
                passOrMiss(deriveMedian <= kSpeedGoal * plainMedian));
    std::printf("%-34s %8.2f /s\n", "argon2id_hash_raw, 4 threads", plainRate);
    std::printf("%-34s %8.2f /s  %.2f x plain\n", "DeriveKey, 4 threads", deriveRate,
                deriveRate / plainRate);
    std::printf("%-34s %8s  (goal: the same key)  %s\n", "DeriveKey against plain, key",
                sameKey ? "same" : "DIFFERS", passOrMiss(sameKey));
    const long growthGoal = kPoolBlocks * kBlockMiB + kOtherGrowthMiB;
    std::printf("%-34s %8ld MiB  (goal <= %ld: %ld blocks of %ld MiB, %ld for threads)  %s\n",
                "peak memory growth, 8 threads", growthMiB, growthGoal, kPoolBlocks, kBlockMiB,
                kOtherGrowthMiB, passOrMiss(growthMiB <= growthGoal));
    loginMedians(count);
    keyedLoginMedians(count);
    return 0;
}
