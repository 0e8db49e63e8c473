// Converts the vault in the working directory to keyed levels as `arkwell --protect-levels` does
// (or, with "reseal", seals its older generations' files anew as `arkwell --reseal` does),
// holding the storage folder's lock for its whole run, and stops for good at one moment of one
// file's rewrite, so that the kill tests find it standing there and kill it.
// Usage: conversion_worker MEGAKEY STEP FILE [reseal], STEP one of reserved, written, switched,
// shredded, FILE the how-manyth file of the run (from 1).

#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "core/catalogue/database.h"
#include "core/catalogue/storage_recovery.h"
#include "core/crypto/crypto.h"
#include "core/keys/file_conversion.h"
#include "core/keys/file_reseal.h"
#include "core/keys/key_database.h"
#include "core/keys/level_keys_setup.h"
#include "core/keys/session_opening.h"

namespace {

constexpr std::array<std::string_view, 4> kStepNames = {"reserved", "written", "switched",
                                                        "shredded"};

int failWith(const ark::Error& error) {
    std::fprintf(stderr, "%s\n", error.message.c_str());
    return 1;
}

[[noreturn]] void standStill(std::string_view step) {
    std::printf("stopped at %s\n", std::string(step).c_str());
    std::fflush(stdout);
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    const bool reseal = argc == 5 && std::string_view(argv[4]) == "reseal";
    if (argc != 4 && !reseal) {
        std::fprintf(stderr, "usage: conversion_worker MEGAKEY STEP FILE [reseal]\n");
        return 2;
    }
    const std::string_view stopStep = argv[2];
    const long stopFile = std::stol(argv[3]);
    auto db = ark::InitDB();
    if (!db) return failWith(db.error());
    auto claim = ark::ClaimStorage(**db);
    if (!claim) return failWith(claim.error());
    std::ifstream megakeyFile(argv[1], std::ios::binary);
    const ark::SecretBytes megakey(std::istreambuf_iterator<char>(megakeyFile), {});
    const ark::SecretBytes digest = ark::HashMegakey(megakey);
    auto unlocked = (*db)->RecoverWithMegakey(megakey);
    if (!unlocked) return failWith(unlocked.error());
    auto keys = ark::KeyDatabase::open((*db)->StorageDir());
    if (!keys) return failWith(keys.error());
    if (!reseal) {
        if (auto setUp = ark::SetUpLevelKeys(**keys, digest); !setUp)
            return failWith(setUp.error());
    }
    auto session =
        ark::OpenMegakeySession((*keys)->connection(), digest, *(*unlocked)->masterKey());
    if (!session) return failWith(session.error());

    long filesStarted = 0;
    ark::ConversionObserver observer;
    observer.step = [&](ark::ConversionStep step, std::int64_t) {
        if (step == ark::ConversionStep::Reserved) ++filesStarted;
        const auto name = kStepNames[static_cast<std::size_t>(step)];
        if (filesStarted == stopFile && name == stopStep) standStill(name);
    };
    if (reseal) {
        auto report = ark::ResealFiles(**keys, **session, {}, observer);
        if (!report) return failWith(report.error());
        std::printf("re-sealed %lld files\n", static_cast<long long>(report->resealed));
        return 0;
    }
    auto report = ark::ConvertFiles(**keys, **session, {}, observer);
    if (!report) return failWith(report.error());
    std::printf("converted %lld files\n", static_cast<long long>(report->converted));
    return 0;
}
