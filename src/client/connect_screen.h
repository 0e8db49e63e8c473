#pragma once

#include <QString>

namespace client {

class ClientApp;

// The first screen: server address and session key, "Connect". After a lost connection it comes
// back with the last address and key filled in and message saying what happened (objectName
// "connectMessage").
void showConnect(ClientApp& app, const QString& message = {});

}  // namespace client
