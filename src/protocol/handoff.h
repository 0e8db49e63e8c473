#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace ark {

// Hands items from one thread to another, at most capacity of them waiting, so that a transfer
// overlaps two stages without holding more than a few chunks. The taker gives emptied items
// back for the maker to refill, so their storage is reused rather than allocated and wiped per
// chunk. Either side may close it: a blocked put or take then returns at once.
template <class T>
class Handoff {
  public:
    explicit Handoff(std::size_t capacity) : capacity_(capacity) {}
    Handoff(const Handoff&) = delete;
    Handoff& operator=(const Handoff&) = delete;

    // False once the handoff is closed: the item is dropped and the maker should stop.
    bool put(T item) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
        if (closed_) return false;
        items_.push_back(std::move(item));
        changed_.notify_all();
        return true;
    }
    // The next item; none once closed, or once finished and every item taken.
    std::optional<T> take() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || finished_ || !items_.empty(); });
        if (closed_ || items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        changed_.notify_all();
        return item;
    }
    // The maker's end: no more items, those waiting are still taken.
    void finish() {
        const std::lock_guard lock(mutex_);
        finished_ = true;
        changed_.notify_all();
    }
    // Either end: stop now; items still waiting are dropped.
    void close() {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

    void giveBack(T item) {
        const std::lock_guard lock(mutex_);
        if (spares_.size() < capacity_ + 1) spares_.push_back(std::move(item));
    }
    // An emptied item to refill, or a new one.
    T spare() {
        const std::lock_guard lock(mutex_);
        if (spares_.empty()) return T{};
        T item = std::move(spares_.back());
        spares_.pop_back();
        return item;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<T> items_;
    std::vector<T> spares_;
    std::size_t capacity_;
    bool finished_ = false;
    bool closed_ = false;
};

// One stage of a transfer on a thread of its own, which never outlives it: leaving the scope
// closes the handoff (so a stage blocked on it returns) and waits for the thread.
template <class T>
class StageThread {
  public:
    template <class Work>
    StageThread(Handoff<T>& handoff, Work&& work)
        : handoff_(handoff), thread_(std::forward<Work>(work)) {}
    StageThread(const StageThread&) = delete;
    StageThread& operator=(const StageThread&) = delete;
    ~StageThread() { stop(); }

    // Waits until the stage has taken every item it was given and ended (after finish()).
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    // Ends the stage at once: what waits in the handoff is dropped.
    void stop() {
        handoff_.close();
        join();
    }

  private:
    Handoff<T>& handoff_;
    std::thread thread_;
};

}  // namespace ark
