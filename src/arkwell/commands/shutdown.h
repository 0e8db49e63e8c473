#pragma once

namespace arkwell {

class VaultApp;

// The end of a windowed run, once the event loop has returned: stops the network services and
// ends the desktop session, so nothing that holds the database or the window outlives them.
void finishAfterEventLoop(VaultApp& v);

}  // namespace arkwell
