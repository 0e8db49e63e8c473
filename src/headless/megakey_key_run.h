#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/catalogue/storage_recovery.h"
#include "core/keys/key_database.h"
#include "headless/vault_here.h"

namespace headless {

inline constexpr int kNothingDone = 2;

// What -protect-levels and -reseal share: the vault in the working directory unlocked with the
// Megakey file, its storage claimed, the key tables on a connection of their own; progress on
// standard error when it is a terminal; the wait for the replaced containers' shreds.
class MegakeyKeyRun {
  public:
    // Null after printing why to standard error: the command then exits with kNothingDone.
    [[nodiscard]] static std::unique_ptr<MegakeyKeyRun> start(
        std::string_view program, const std::filesystem::path& megakeyPath, std::string_view work,
        std::string_view failAction);

    [[nodiscard]] ark::DBManager& db() { return *vault_.db; }
    [[nodiscard]] ark::KeyDatabase& keys() { return *keys_; }
    [[nodiscard]] const ark::SecretBytes& megakeyDigest() const { return digest_; }
    // The master key the Megakey unlocked; null for a session without it.
    [[nodiscard]] const ark::SecretBytes* masterKey() const { return vault_.keys->masterKey(); }

    // Audits "could not start: why" under the failure action and prints it; kNothingDone.
    [[nodiscard]] int couldNotStart(const std::string& why);
    // An audit row in the name of the Megakey's built-in "admin".
    void audit(std::string_view action, const std::string& details);
    void printFailure(const std::string& line) const;
    // Draws done of total on standard error when it is a terminal.
    void showProgress(std::int64_t done, std::int64_t total) const;
    // Waits for the shreds of the replaced containers and tries once more those a reader held;
    // what outlasts the wait is finished at the next start.
    void finishShreds();

  private:
    MegakeyKeyRun(std::string_view program, std::string_view work, std::string_view failAction,
                  UnlockedVault vault, ark::StorageClaim claim, ark::SecretBytes digest)
        : program_(program),
          work_(work),
          failAction_(failAction),
          vault_(std::move(vault)),
          claim_(std::move(claim)),
          digest_(std::move(digest)) {}

    std::string program_;
    std::string work_;  // "the conversion", for the messages
    std::string failAction_;
    UnlockedVault vault_;
    ark::StorageClaim claim_;
    ark::SecretBytes digest_;
    std::unique_ptr<ark::KeyDatabase> keys_;
    bool terminal_ = false;
};

// "1 file", "12 files".
[[nodiscard]] std::string filesText(std::int64_t count);

}  // namespace headless
