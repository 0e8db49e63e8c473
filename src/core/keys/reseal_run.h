#pragma once

#include <expected>

#include "core/keys/conversion_run.h"
#include "core/keys/file_reseal.h"

namespace ark {

// A whole re-seal run, as every program makes it: clears what an earlier run left, seals every
// file of an older key generation anew with what session reaches, tries once more the replaced
// containers that a reader held, and writes the audit rows of each outcome. The caller holds the
// storage claim; replaced containers shred on threads of their own afterwards.
[[nodiscard]] std::expected<ResealReport, ConversionFailure> ResealOlderFiles(
    DBManager& db, const VaultKeys& session, const ConversionRun& run);

}  // namespace ark
