#pragma once

#include <functional>

#include "core/catalogue/database.h"

namespace client {

class ClientApp;

// "File Actions" for one catalogue entry: download it to a folder and, for an administrator,
// delete it. Stays open until "Close". onDeleted runs after the server confirmed a deletion.
// objectName "fileActionsDialog".
void showFileActions(ClientApp& app, const ark::FileRecord& file, std::function<void()> onDeleted);

}  // namespace client
