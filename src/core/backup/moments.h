#pragma once

#include <functional>
#include <string_view>

namespace ark {

// Called as a backup run passes each of its named moments, so that a test can stop the run there
// and see what it leaves: "snapshot" (the catalogue copied, no container yet), "container" (after
// each container), "digests" (every file in place, the manifest not begun), "manifest-written"
// (the manifest's temporary file flushed, not yet renamed), "pruning" (an old generation's
// manifest removed, its files not yet).
using MomentReached = std::function<void(std::string_view moment)>;

}  // namespace ark
