#pragma once

#include <QStringList>

namespace arkwell {

// The files that a drop of these local paths brings, in the order of the drop. A dropped folder
// is walked depth first, the entries of each folder in lexical order of their names; symbolic
// links are not followed into folders, and what cannot be read is left out without a word.
[[nodiscard]] QStringList collectDroppedFiles(const QStringList& paths);

}  // namespace arkwell
