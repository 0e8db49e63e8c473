#pragma once

class QString;

namespace client {

class ClientApp;

// User name and password over the open connection, "Login". Under them, the SHA-256 fingerprint
// of the server's certificate, or, when it is empty, that the session is not private.
void showLogin(ClientApp& app, const QString& certificateFingerprint);

}  // namespace client
