#pragma once

namespace client {

class ClientApp;

// User name and password over the open connection, "Login".
void showLogin(ClientApp& app);

}  // namespace client
