#pragma once

#include <QDeadlineTimer>
#include <QMetaObject>
#include <functional>

namespace ui {

// Runs fn on the thread of context (the UI thread for the application object); background tasks
// change widgets only through it. fn may be move-only.
template <class Fn>
void runOnUI(QObject* context, Fn fn) {
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

// Background work runs on two pools of its own, so that work the user waits for behind a dialog
// (a key derivation, one file) never queues behind batches of files. Neither may touch widgets
// (hand them to runOnUI).

// Short work (a derivation, one file, a service start or stop). Its pool has more threads than
// the dialogs in front of such work let run at once, so it starts at once.
void runInBackground(std::function<void()> work);

// Batch work (many files): runs on a bounded pool; batches beyond its threads wait their turn.
void runLongInBackground(std::function<void()> work);

// How many batches run at once; more wait for a free thread.
[[nodiscard]] int longWorkThreads();

// Waits until both pools are idle, or until deadline; false when tasks were still running then.
// Tasks hold the application by reference, so it must outlive them; they end soon once their
// stop was requested (a closed window, a closed tunnel).
bool waitForBackgroundWork(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

}  // namespace ui
