/*
 * Restarts a single-shot timer at each input event seen by an application-wide event filter, so
 * that idle is emitted only after a whole interval without input.
 */
#include "ui_common/idle_watch.h"

#include <QCoreApplication>
#include <QEvent>

namespace ui {

namespace {

bool isInput(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::Wheel:
            return true;
        default:
            return false;
    }
}

}  // namespace

IdleWatch::IdleWatch(QObject* parent) : QObject(parent) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &IdleWatch::idle);
    QCoreApplication::instance()->installEventFilter(this);
}

IdleWatch::~IdleWatch() {
    // instance() is null once the application object is gone, which a watch may outlive.
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

void IdleWatch::setInterval(std::chrono::milliseconds interval) {
    timer_.setInterval(interval);
    restart();
}

void IdleWatch::restart() {
    // A QTimer with interval 0 would fire as soon as the event loop is free, so zero has to stop
    // it.
    if (timer_.interval() > 0) {
        timer_.start();
    } else {
        timer_.stop();
    }
}

bool IdleWatch::eventFilter(QObject* watched, QEvent* event) {
    if (isInput(event->type())) restart();
    // The base class returns false: the event is only observed and still reaches its receiver.
    return QObject::eventFilter(watched, event);
}

QString lockedMessage(int minutes) {
    return minutes == 1 ? QStringLiteral("Locked after 1 minute without use.")
                        : QStringLiteral("Locked after %1 minutes without use.").arg(minutes);
}

}  // namespace ui
