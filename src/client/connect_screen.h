#pragma once

namespace client {

class ClientApp;

// The first screen: server address and session key, "Connect".
void showConnect(ClientApp& app);

}  // namespace client
