/*
 * Reports once when the application has had no input for a set interval. An event filter on the
 * application object calls restart() on input, which notes the time and starts a single-shot
 * timer. When it fires, check() measures the idle time by the clock and either emits idle() or
 * waits on.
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

IdleWatch::IdleWatch(QObject* parent)
    : QObject(parent), clock_([] { return std::chrono::steady_clock::now(); }) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &IdleWatch::check);
    // The application object must exist before a watch is created.
    QCoreApplication::instance()->installEventFilter(this);
}

IdleWatch::~IdleWatch() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

void IdleWatch::setInterval(std::chrono::milliseconds interval) {
    interval_ = interval;
    restart();
}

void IdleWatch::setClock(Clock clock) {
    clock_ = std::move(clock);
    restart();
}

void IdleWatch::restart() {
    lastInput_ = clock_();
    reported_ = false;
    if (interval_.count() > 0) {
        timer_.start(interval_);
    } else {
        timer_.stop();
    }
}

void IdleWatch::check() {
    if (interval_.count() <= 0 || reported_) return;
    const auto idleFor = clock_() - lastInput_;
    // With an interval of 1000 ms and 999.6 ms idle, the remaining 0.4 ms is rounded up to 1 ms;
    // rounded down, the timer would restart with 0.
    if (idleFor < interval_) {
        // A timer may fire a little early; wait out the rest.
        timer_.start(std::chrono::ceil<std::chrono::milliseconds>(interval_ - idleFor));
        return;
    }
    // Set before the signal, so that a slot calling restart() can clear it for the next wait.
    reported_ = true;
    timer_.stop();
    emit idle();
}

bool IdleWatch::eventFilter(QObject* watched, QEvent* event) {
    if (isInput(event->type())) restart();
    return QObject::eventFilter(watched, event);
}

QString lockedMessage(int minutes) {
    return minutes == 1 ? QStringLiteral("Locked after 1 minute without use.")
                        : QStringLiteral("Locked after %1 minutes without use.").arg(minutes);
}

}  // namespace ui
