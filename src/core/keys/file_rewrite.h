#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/keys/key_database.h"
#include "core/keys/vault_keys.h"

namespace ark {

class ContainerWriter;

// The moments of one file's rewrite (conversion or re-seal), each reached once its change is on
// disk.
enum class ConversionStep {
    Reserved,  // the new container's name is claimed and journalled
    Written,   // the new container is complete, not catalogued yet
    Switched,  // the row names the new container and has its key; the old one is journalled
    Shredded,  // the old container went to the shred and its journal row is gone
};

struct ConversionObserver {
    // Rows done (rewritten, skipped or failed) of the total: once with none done before the first
    // file, then after each file.
    std::function<void(std::int64_t done, std::int64_t total)> progress;
    std::function<void(ConversionStep step, std::int64_t fileId)> step;
};

// A catalogue row as a rewrite finds it; generation is empty for a row of the original format.
struct RewriteRow {
    std::int64_t id = 0;
    std::string sealedName;
    std::string storedName;
    std::int64_t size = 0;
    std::optional<std::int64_t> generation;
};

// Rewrites one row at a time into a new container under a fresh data key boxed to the newest
// generation: journal, reserve, write, switch, shred. The switch requires the row to name the
// same container and to be sealed as it was read (same format, same generation).
class FileRewriter {
  public:
    FileRewriter(KeyDatabase& database, const ConversionObserver& observer);

    // Empty when the row was rewritten or changed meanwhile; else why it was left as it is.
    [[nodiscard]] Result<std::optional<std::string>> rewrite(const RewriteRow& row,
                                                             const FileKeys& oldKeys);

  private:
    void reached(ConversionStep step, std::int64_t id) const;
    Result<Bytes> copyContainer(const RewriteRow& row, const FileKeys& oldKeys,
                                const SecretBytes& dataKey, ContainerWriter& writer);
    Result<bool> switchRow(const RewriteRow& row, const std::string& newName,
                           const SecretBytes& dataKey, const Bytes& sealedName);

    KeyDatabase& database_;
    const ConversionObserver& observer_;
    const std::string run_;
};

// Clears what an interrupted rewrite left in the journal: replaced containers are shredded once
// no reader holds them; containers being written only when alone is set, the caller holding the
// storage lock alone (another process's run may still write them otherwise).
[[nodiscard]] Status CleanUpRewrites(KeyDatabase& database, bool alone);

}  // namespace ark
