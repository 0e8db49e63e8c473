#pragma once

#include <chrono>

#include "ui_common/idle_watch.h"

namespace client {

class ClientApp;

// Logs out once the app has had no input for the given minutes: the connection closes and the
// connect screen says why. A running transfer is left to finish; the lock comes after it.
class IdleLock {
  public:
    IdleLock(ClientApp& app, int minutes);

    // For tests: the same lock after a shorter wait; the message still names the minutes.
    void setInterval(std::chrono::milliseconds interval) { watch_.setInterval(interval); }
    // For tests: the watch behind the lock, to measure its wait by a clock of their own.
    ui::IdleWatch& watch() { return watch_; }

  private:
    ui::IdleWatch watch_;
};

}  // namespace client
