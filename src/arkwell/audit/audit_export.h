#pragma once

#include <QtGlobal>

#include "core/audit/audit_query.h"

namespace arkwell {

class VaultApp;

// Asks where to save, then writes every audit row that filter matches as CSV there on the
// background pool, with a progress dialog that can stop it, and says how it went. expectedRows
// sizes the progress bar; -1 when not known.
void exportAuditLog(VaultApp& v, const ark::AuditFilter& filter, qint64 expectedRows);

}  // namespace arkwell
