/*
 * Turns an idle signal into a logout; the reason text is built once, so setInterval does not
 * change it.
 */
#include "client/idle_lock.h"

#include "client/client_app.h"

namespace client {

IdleLock::IdleLock(ClientApp& app, int minutes) {
    QObject::connect(&watch_, &ui::IdleWatch::idle, &watch_,
                     [this, &app, why = ui::lockedMessage(minutes)] {
                         if (!app.isConnected()) return;
                         // A busy tunnel restarts the wait, so the logout is tried again after
                         // another interval.
                         if (app.Tunnel().busy()) {
                             watch_.restart();
                             return;
                         }
                         app.logOut(why);
                     });
    watch_.setInterval(std::chrono::minutes(minutes));
}

}  // namespace client
