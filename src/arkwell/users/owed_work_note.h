#pragma once

class QLabel;

namespace arkwell {

class VaultApp;

// The user panel's note on key work that account changes left owed: first does in the background
// what the session's keys reach, then says what is left and who will do it. Hidden while nothing
// is owed.
[[nodiscard]] QLabel* owedWorkNote(VaultApp& v);

}  // namespace arkwell
