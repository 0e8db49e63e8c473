/*
 * Sets up a one-off command that works on the vault with the Megakey, and supplies its error line,
 * progress bar and closing wait. openWithMegakey reads the key file, unlocks the vault, sets the
 * audit chain key and claims the storage, in that order; a failed read, unlock or claim prints its
 * reason and ends it. The result owns the key, the open vault and the claim, so it must outlive
 * every use of the database.
 */
#include "headless/megakey_command.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "core/files/file_deletion.h"
#include "core/format.h"
#include "headless/megakey_argument.h"

namespace headless {

namespace {

constexpr int kProgressWidth = 40;
constexpr auto kShredWait = std::chrono::minutes(5);

// The carriage return makes each call redraw the same line: 3 of 12 files gives 3 * 40 / 12 = 10
// marks and 30 spaces. done must not exceed total, or the count of spaces turns negative.
void drawProgress(std::int64_t done, std::int64_t total) {
    const auto filled =
        static_cast<int>(total == 0 ? kProgressWidth : done * kProgressWidth / total);
    std::fprintf(stderr, "\r[%s%s] %lld/%lld files", std::string(filled, '#').c_str(),
                 std::string(kProgressWidth - filled, ' ').c_str(), static_cast<long long>(done),
                 static_cast<long long>(total));
    if (done == total) std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace

std::optional<MegakeyCommandVault> openWithMegakey(std::string_view program,
                                                   const std::filesystem::path& megakeyPath) {
    auto refused = [&](const std::string& why) {
        (void)refuse(program, why);
        return std::nullopt;
    };
    auto megakey = readMegakeyArgument(megakeyPath);
    if (!megakey) return refused(megakey.error().message);
    auto vault = unlockVaultHere(megakeyPath);
    if (!vault) return refused(vault.error().message);
    vault->db->Audit().setChainKey(vault->keys->auditKey());
    auto claim = ark::ClaimStorage(*vault->db);
    if (!claim) return refused("the storage folder: " + claim.error().message);
    return MegakeyCommandVault{std::move(*megakey), std::move(*vault), std::move(*claim)};
}

int refuse(std::string_view program, const std::string& why) {
    std::cerr << program << ": " << why << "\n";
    return kNothingDone;
}

std::function<void(std::int64_t, std::int64_t)> terminalProgress() {
    if (::isatty(STDERR_FILENO) != 1) return {};
    return drawProgress;
}

void waitForReplacedShreds() {
    (void)ark::WaitForShreds(std::chrono::steady_clock::now() + kShredWait);
}

}  // namespace headless
