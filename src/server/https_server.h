#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/catalogue/database.h"
#include "core/crypto/secret_bytes.h"
#include "server/request_audit.h"

namespace ark {

inline constexpr std::string_view kCatalogueRoute = "/api/v1/files";

// Serves the catalogue over HTTPS on every local interface until the server published in
// `ark::server` is stopped. Loads "cert.pem" and "key.pem" from certDir; port 0 takes a free
// port. Logs "HTTPS Listening on :PORT" before serving and "HTTPS Error: ..." when the pair
// cannot be loaded or the port cannot be bound; a stop is not logged.
// How long a stop waits for HTTPS requests in progress before it cuts their connections.
inline constexpr std::chrono::seconds kHttpsStopGrace{5};

// Shuts down the connections of the HTTPS service that is running, so that its requests in
// progress end at once instead of when their peers please.
void cutHttpsConnections();

// Each request of the catalogue is audited (see RequestAudit, which auditClock, when given,
// drives instead of the steady clock).
void startNetworkServer(DBManager& db, VaultKeys::Snapshot keys, std::uint16_t port,
                        const std::filesystem::path& certDir = ".",
                        RequestAudit::Clock auditClock = {});

}  // namespace ark
