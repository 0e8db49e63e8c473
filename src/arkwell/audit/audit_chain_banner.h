#pragma once

class QWidget;

namespace arkwell {

class VaultApp;

// The audit chain's state for the top of the audit screen: checked on the background pool at
// once, busy while it runs, then "intact up to now" with the checkpoint to copy, or the first
// broken row in the danger style.
[[nodiscard]] QWidget* auditChainBanner(VaultApp& v);

}  // namespace arkwell
