#pragma once

#include <QStringList>
#include <functional>

namespace arkwell {

class VaultApp;

// The dashboard's drop handler: collects the dropped files and folders, asks for the count and
// the level, then imports them in the background while the dashboard stays usable and shows the
// progress. The dashboard is built again at the end; files that failed are named in one dialog.
void handleBatchDrop(VaultApp& v, const QStringList& paths);

// The dashboard's import action: the level, then one file, imported behind a progress dialog;
// onDone runs afterwards whether or not the import succeeded.
void handleImport(VaultApp& v, std::function<void()> onDone);

}  // namespace arkwell
