#pragma once

#include <QMetaObject>
#include <functional>

namespace ui {

// Runs fn on the thread of context (the UI thread for the application object); background tasks
// change widgets only through it. fn may be move-only.
template <class Fn>
void runOnUI(QObject* context, Fn fn) {
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

// Runs work on the thread pool; it must not touch widgets (hand them to runOnUI).
void runInBackground(std::function<void()> work);

}  // namespace ui
