#pragma once

#include <QStringList>

namespace client {

// The files a drop names, in order: a file as itself, a folder as every file below it (entries
// of each folder in name order; links to folders are not followed). Items that do not exist or
// cannot be read are left out.
[[nodiscard]] QStringList collectFiles(const QStringList& droppedPaths);

}  // namespace client
