#pragma once

#include <atomic>
#include <functional>
#include <latch>
#include <memory>

#include "ui_common/ui_thread.h"

// Tasks that wait until the test opens the gate; it opens by itself when the test ends early, so
// that the wait for tasks in cleanup cannot hang.
class TaskGate {
  public:
    ~TaskGate() { open(); }

    [[nodiscard]] std::function<void()> task() const {
        return [state = state_] {
            ++state->waiting;
            state->open.wait();
        };
    }
    [[nodiscard]] int waiting() const { return state_->waiting; }
    void open() {
        if (opened_) return;
        opened_ = true;
        state_->open.count_down();
    }

  private:
    struct State {
        std::latch open{1};
        std::atomic<int> waiting{0};
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    bool opened_ = false;
};

// Every batch thread waits at the gate, so batches started now stay queued until it opens.
// False when they were not all waiting within timeoutMs.
[[nodiscard]] bool holdEveryBatchWorker(const TaskGate& gate, int timeoutMs);
