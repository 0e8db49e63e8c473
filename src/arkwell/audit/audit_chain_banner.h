#pragma once

#include <cstdint>
#include <functional>

class QWidget;

namespace arkwell {

class VaultApp;

// The audit chain's state for the top of the audit screen: checked on the background pool at
// once, busy while it runs, then "intact up to now" with the checkpoint to copy, or the first
// broken row in the danger style. brokenRow is told the id of the row the band names.
[[nodiscard]] QWidget* auditChainBanner(VaultApp& v,
                                        std::function<void(std::int64_t id)> brokenRow);

}  // namespace arkwell
