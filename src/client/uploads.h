#pragma once

#include <QStringList>
#include <functional>

namespace client {

class ClientApp;

// Uploads the files of a drop (folders walked) at one chosen level in the background, after a
// confirmation; ends with "Batch Upload Complete" or the number that failed (a pipe, socket or
// device among them fails; after a lost connection the files not yet sent fail), then onDone.
void handleBatchDrop(ClientApp& app, const QStringList& droppedPaths, std::function<void()> onDone);

// Asks for a level and a file and uploads it in the background; ends with "Upload Complete" or
// the error, then onDone.
void uploadSingleFile(ClientApp& app, std::function<void()> onDone);

}  // namespace client
