#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/catalogue/database.h"
#include "core/error.h"

namespace ark {

// Deletes catalogue entry id and its container, so that no listed file is ever left without its
// container: the row goes first, and only then is the container renamed to a shred name of its
// own and shredded on a background thread; while a backup holds the ShredHold, the move waits
// for it on that thread (at most 30 minutes). A failed row delete returns its error and leaves the
// container whole. An id that no row has is no error. Returns as soon as the row is gone; the
// shred may take minutes for a large file.
[[nodiscard]] Status DeleteStoredFile(DBManager& db, std::int64_t id);

// Shreds the container storedName names in storageDir on a background thread, as
// DeleteStoredFile does. True when it has already moved to its shred name (or there was nothing to
// shred), so that a leftover is finished at the next start; false when a backup holds the move
// back for a while.
[[nodiscard]] bool ShredContainer(const std::filesystem::path& storageDir,
                                  std::string_view storedName);

// Shreds a container that a rewrite replaced, as ShredContainer does, but only while no reader
// holds it (see reader_lock.h) and no backup holds the move back. False, leaving it whole, when
// one does: the caller keeps its journal row for a later try.
[[nodiscard]] bool ShredReplacedContainer(const std::filesystem::path& storageDir,
                                          std::string_view storedName);

// Waits until every shred that DeleteStoredFile started has ended, or until deadline. False when
// some still ran then; the next start finishes what they left (see RecoverStorage).
[[nodiscard]] bool WaitForShreds(std::chrono::steady_clock::time_point deadline);

// The names a container takes while it is shredded: "shred_" and digits. Neither a container
// nor a temporary file is ever named so.
[[nodiscard]] bool isShredName(std::string_view name);

}  // namespace ark
