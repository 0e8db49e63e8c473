/*
 * Holds everything a key command needs for its whole run in one object: the unlocked vault, the
 * storage claim, the Megakey's digest and a separate key database connection. start builds it step
 * by step and returns null as soon as one step fails, so a caller that gets an object has all of
 * them. The caller then works through db() and keys(), reports through audit and showProgress, and
 * ends with finishShreds.
 */
#include "headless/megakey_key_run.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "core/crypto/crypto.h"
#include "core/files/file_deletion.h"
#include "core/keys/file_rewrite.h"
#include "headless/megakey_argument.h"

namespace headless {

namespace {

constexpr std::string_view kMegakeyActor = "admin";
constexpr int kProgressWidth = 40;
constexpr auto kShredWait = std::chrono::minutes(5);

int refuse(std::string_view program, const std::string& why) {
    std::cerr << program << ": " << why << "\n";
    return kNothingDone;
}

}  // namespace

std::unique_ptr<MegakeyKeyRun> MegakeyKeyRun::start(std::string_view program,
                                                    const std::filesystem::path& megakeyPath,
                                                    std::string_view work,
                                                    std::string_view failAction) {
    auto refused = [&](const std::string& why) {
        (void)refuse(program, why);
        return nullptr;
    };
    // The key file comes first, so a bad path is reported before the vault is touched.
    auto megakey = readMegakeyArgument(megakeyPath);
    if (!megakey) return refused(megakey.error().message);
    auto vault = unlockVaultHere(megakeyPath);
    if (!vault) return refused(vault.error().message);
    // Its rows are chained like any unlocked session's, so that the trail still verifies.
    vault->db->Audit().setChainKey(vault->keys->auditKey());
    auto claim = ark::ClaimStorage(*vault->db);
    if (!claim) return refused("the storage folder: " + claim.error().message);
    // The constructor is private, so std::make_unique cannot be used here. The object is made
    // before the key tables are opened because couldNotStart needs its database to audit a
    // failure; the earlier failures are only printed. Of the Megakey only the digest is kept.
    std::unique_ptr<MegakeyKeyRun> run(new MegakeyKeyRun(program, work, failAction,
                                                         std::move(*vault), std::move(*claim),
                                                         ark::HashMegakey(*megakey)));
    run->terminal_ = ::isatty(STDERR_FILENO) == 1;
    auto keys = ark::KeyDatabase::open(run->db().StorageDir());
    if (!keys) {
        (void)run->couldNotStart(keys.error().message);
        return nullptr;
    }
    run->keys_ = std::move(*keys);
    return run;
}

// With work "the conversion" this prints "PROGRAM: the conversion could not start: why"; the audit
// row leaves the work out, as its action already tells it.
int MegakeyKeyRun::couldNotStart(const std::string& why) {
    audit(failAction_, "could not start: " + why);
    return refuse(program_, work_ + " could not start: " + why);
}

void MegakeyKeyRun::audit(std::string_view action, const std::string& details) {
    db().LogAction(action, details, kMegakeyActor);
}

void MegakeyKeyRun::printFailure(const std::string& line) const {
    std::cerr << program_ << ": " << line << "\n";
}

void MegakeyKeyRun::showProgress(std::int64_t done, std::int64_t total) const {
    if (!terminal_) return;
    // An empty run counts as complete, which also avoids dividing by zero; 5 of 8 files fill 5 *
    // 40 / 8 = 25 places.
    const auto filled =
        static_cast<int>(total == 0 ? kProgressWidth : done * kProgressWidth / total);
    std::fprintf(stderr, "\r[%s%s] %lld/%lld files", std::string(filled, '#').c_str(),
                 std::string(kProgressWidth - filled, ' ').c_str(), static_cast<long long>(done),
                 static_cast<long long>(total));
    if (done == total) std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Needs the key tables that start opened. Each wait gets its own five minutes, the second one for
// shreds that the clean-up between them sets going.
void MegakeyKeyRun::finishShreds() {
    (void)ark::WaitForShreds(std::chrono::steady_clock::now() + kShredWait);
    (void)ark::CleanUpRewrites(*keys_, false);
    (void)ark::WaitForShreds(std::chrono::steady_clock::now() + kShredWait);
}

std::string filesText(std::int64_t count) {
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

}  // namespace headless
