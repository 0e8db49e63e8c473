#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/catalogue/database.h"

namespace client {

class ClientApp;

// Downloads one file into folder in the background, with a progress dialog; ends with "File
// Saved" or the error ("Download cancelled" after "Cancel").
void downloadFile(ClientApp& app, const ark::FileRecord& file, const QString& folder);

// Downloads each file into folder in turn in the background, skipping the ones that fail; ends
// with "Downloaded n/m files." (after "Cancel" too) and then runs onFinished on the UI thread.
void downloadBatch(ClientApp& app, std::vector<ark::FileRecord> files, const QString& folder,
                   std::function<void()> onFinished);

}  // namespace client
