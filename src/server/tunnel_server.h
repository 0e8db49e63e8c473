#pragma once

#include <cstdint>
#include <memory>

#include "core/database.h"
#include "core/secret_bytes.h"

namespace ark {

// Runs the encrypted tunnel until its listener is closed (tcpListener->close(), from any thread):
// draws a session key and writes it to the console log, listens on every interface of port
// (0 takes a free one; read it back from tcpListener) and serves each connection on a thread of
// its own. A failed listen logs "TCP Error: ..." and returns. Sessions outlive the listener;
// db must outlive them.
void startSecureTunnel(DBManager& db, std::shared_ptr<const SecretBytes> masterKey,
                       std::uint16_t port);

}  // namespace ark
