/*
 * Queues one gate task per long-work thread, then waits until all are held.
 */
#include "task_gate.h"

#include <QTest>

bool holdEveryBatchWorker(const TaskGate& gate, int timeoutMs) {
    for (int i = 0; i < ui::longWorkThreads(); ++i) ui::runLongInBackground(gate.task());
    return QTest::qWaitFor([&gate] { return gate.waiting() == ui::longWorkThreads(); }, timeoutMs);
}
