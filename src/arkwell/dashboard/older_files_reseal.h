#pragma once

namespace arkwell {

class VaultApp;

// Whether the session's account is a level-10 administrator, the only one that gets the action.
[[nodiscard]] bool mayResealOlderFiles(const VaultApp& v);

// The level-10 administrator's "Re-seal Older Files": seals every file of an older key generation
// anew under the newest one in the background, behind a progress dialog (n of N) whose Cancel
// ends the run after the current file, then says how many files were re-sealed, skipped (their
// older keys are out of the session's reach) and could not be read.
void resealOlderFiles(VaultApp& v);

}  // namespace arkwell
