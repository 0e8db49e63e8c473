#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

namespace client {

class ClientApp;

// Downloads one file into folder in the background, with a progress dialog; ends with "File
// Saved" or the error.
void downloadFile(ClientApp& app, std::int64_t id, const QString& folder);

// Downloads each file into folder in turn in the background, skipping the ones that fail; ends
// with "Downloaded n/m files." and then runs onFinished on the UI thread.
void downloadBatch(ClientApp& app, std::vector<std::int64_t> ids, const QString& folder,
                   std::function<void()> onFinished);

}  // namespace client
