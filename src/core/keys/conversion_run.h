#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/crypto/secret_bytes.h"
#include "core/keys/file_conversion.h"

namespace ark {

class DBManager;

struct ConversionRun {
    std::string actor;  // who the audit rows name: an administrator, or "admin" for the Megakey
    std::stop_token stop;
    std::function<void(std::int64_t done, std::int64_t total)> progress;
};

struct ConversionOutcome {
    ConversionReport report;
    std::string owedWorkError;  // why owed key work was left for the next unlock; empty if done
};

struct ConversionFailure {
    bool started = false;  // false: nothing was done
    std::string message;
};

// A whole conversion run, as every program makes it: checks that the Megakey opens this vault's
// master key (and that it is expectedMasterKey's, when given), sets up the keyed format, clears
// what an earlier run left, converts the files and does the owed work, writing the audit rows of
// each outcome. The caller holds the storage claim; replaced containers shred on threads of their
// own afterwards.
[[nodiscard]] std::expected<ConversionOutcome, ConversionFailure> ProtectLevels(
    DBManager& db, std::span<const std::uint8_t> megakey, const SecretBytes* expectedMasterKey,
    const ConversionRun& run);

}  // namespace ark
