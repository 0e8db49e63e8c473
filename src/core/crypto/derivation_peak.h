#pragma once

namespace ark {

// The most DeriveKey calls that have held a derivation slot at the same time since the last
// reset, so that tests can see the bound on concurrent derivations.
[[nodiscard]] int PeakConcurrentDerivations();
// Starts counting afresh from the derivations running now.
void ResetPeakConcurrentDerivations();

}  // namespace ark
