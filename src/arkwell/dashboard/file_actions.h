#pragma once

#include "core/catalogue/database.h"

namespace arkwell {

class VaultApp;

// The "Action" dialog of one catalogue entry: decrypt it into a folder, and for an administrator
// shred it. The dialog keeps its copy of the entry until "Close".
void handleFileAction(VaultApp& v, ark::FileRecord file);

}  // namespace arkwell
