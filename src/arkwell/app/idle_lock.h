#pragma once

#include <QString>
#include <chrono>

#include "ui_common/idle_watch.h"

namespace arkwell {

class VaultApp;

// Locks an unlocked desktop session once the app has had no input for the given minutes:
// the screen goes, the key and the decrypted names are wiped, and the login screen says why.
// Before a login and in the server mode it does nothing.
class IdleLock {
  public:
    IdleLock(VaultApp& v, int minutes);

    // For tests: the same lock after a shorter wait; the message still names the minutes.
    void setInterval(std::chrono::milliseconds interval) { watch_.setInterval(interval); }
    // For tests: the watch behind the lock, to measure its wait by a clock of their own.
    ui::IdleWatch& watch() { return watch_; }

  private:
    ui::IdleWatch watch_;
};

// Ends the desktop session at once and shows the login screen with why.
void lockSession(VaultApp& v, const QString& why);

}  // namespace arkwell
