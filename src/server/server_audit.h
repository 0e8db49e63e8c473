#pragma once

#include "core/catalogue/database.h"

namespace ark {

// While the server mode runs, its audit rows are chained with the vault's audit key and a
// failed audit write shows in the console log.
void beginServerAudit(DBManager& db, const VaultKeys& keys);
// Writes what is queued (one try), drops the key and gives the writer back the error sink it
// had before. Does nothing when no server mode began.
void endServerAudit();

}  // namespace ark
