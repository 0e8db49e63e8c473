#include "ui_common/ui_thread.h"

#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <limits>

namespace ui {

namespace {

// A login, a key wrapping and a single decryption may well run together; their number is small
// (each sits behind a modal dialog), and the derivations themselves are bounded in core.
constexpr int kMinShortThreads = 4;
// Batches share the cores; two may run side by side even on a one-core machine.
constexpr int kMinLongThreads = 2;

// Pools of their own, not Qt's global one, whose size follows the cores alone.
struct Pool : QThreadPool {
    Pool(const char* name, int threads) {
        setObjectName(QString::fromLatin1(name));
        setMaxThreadCount(threads);
    }
};

QThreadPool& shortPool() {
    static Pool pool("shortWork", std::max(kMinShortThreads, QThread::idealThreadCount()));
    return pool;
}

QThreadPool& longPool() {
    static Pool pool("batchWork", std::max(kMinLongThreads, QThread::idealThreadCount()));
    return pool;
}

}  // namespace

void runInBackground(std::function<void()> work) {
    shortPool().start(std::move(work));
}

void runLongInBackground(std::function<void()> work) {
    longPool().start(std::move(work));
}

int longWorkThreads() {
    return longPool().maxThreadCount();
}

bool waitForBackgroundWork(QDeadlineTimer deadline) {
    // Neither pool's tasks start work on the other, so one wait each suffices.
    // -1 while the deadline is forever, as waitForDone takes it.
    const auto left = [&deadline] {
        return int(std::min<qint64>(deadline.remainingTime(), std::numeric_limits<int>::max()));
    };
    const bool batchesDone = longPool().waitForDone(left());
    return shortPool().waitForDone(left()) && batchesDone;
}

}  // namespace ui
