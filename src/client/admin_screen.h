#pragma once

namespace client {

class ClientApp;

// User administration: the vault's users on the left, the form on the right.
void showAdmin(ClientApp& app);

}  // namespace client
