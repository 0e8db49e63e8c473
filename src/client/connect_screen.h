#pragma once

namespace client {

class ClientApp;

// The first screen: server address and session key, "Connect".
void ShowConnect(ClientApp& app);

}  // namespace client
