/*
 * Runs jobs over a ring of slots shared by one owner and its workers. Three counters that only
 * grow, submitted_, claimed_ and retired_, pick slots modulo the ring size, and the mutex guards
 * each slot's state. The owner calls fill then submit, later oldest then release; a worker claims
 * the chunk in between and runs the job without the lock.
 */
#include "core/container/chunk_pipeline.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace ark {

std::size_t ChunkPipeline::defaultWorkerCount() {
    // hardware_concurrency may return 0, which becomes 1; 16 becomes kMaxWorkers, 8.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxWorkers);
}

ChunkPipeline::ChunkPipeline(std::size_t slotBytes, std::size_t workers, Job job)
    : storage_(slotCountFor(workers) * slotBytes),
      slots_(slotCountFor(workers)),
      job_(std::move(job)),
      workerCount_(workers) {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        slots_[i].slot.buffer = std::span(storage_).subspan(i * slotBytes, slotBytes);
    }
}

ChunkPipeline::~ChunkPipeline() {
    {
        // Set under the lock, so a worker between testing its condition and sleeping cannot miss
        // the wake-up.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    workQueued_.notify_all();
    // Joins the threads: running jobs finish, chunks still queued are dropped.
    workers_.clear();
}

ChunkPipeline::Slot& ChunkPipeline::fill() {
    // Needs no lock: while the ring is not full this slot is Free, and workers touch only
    // submitted ones.
    Slot& slot = slots_[submitted_ % slots_.size()].slot;
    slot.index = submitted_;
    slot.offset = 0;
    slot.size = 0;
    slot.outcome = {};
    return slot;
}

void ChunkPipeline::submit() {
    {
        std::lock_guard lock(mutex_);
        slots_[submitted_ % slots_.size()].state = State::Queued;
        ++submitted_;
    }
    workQueued_.notify_one();
    if (!started_) startWorkers();  // an empty stream starts none
}

void ChunkPipeline::submitFailed(Error error) {
    std::lock_guard lock(mutex_);
    Entry& entry = slots_[submitted_ % slots_.size()];
    // Wakes nobody: workers have nothing to run here, and only the owner waits for Done.
    entry.slot.outcome = std::unexpected(std::move(error));
    entry.state = State::Done;
    ++submitted_;
}

ChunkPipeline::Slot& ChunkPipeline::oldest() {
    Entry& entry = slots_[retired_ % slots_.size()];
    std::unique_lock lock(mutex_);
    // When the system gave no thread, the owner does the job.
    if (workers_.empty() && entry.state == State::Queued) runJob(0, entry, lock);
    jobDone_.wait(lock, [&] { return entry.state == State::Done; });
    return entry.slot;
}

void ChunkPipeline::release() {
    std::lock_guard lock(mutex_);
    slots_[retired_ % slots_.size()].state = State::Free;
    ++retired_;
}

void ChunkPipeline::startWorkers() {
    started_ = true;
    for (std::size_t worker = 0; worker < workerCount_; ++worker) {
        try {
            workers_.emplace_back([this, worker] { work(worker); });
        } catch (const std::system_error&) {
            break;  // the workers that did start are enough; with none, the owner works alone
        }
    }
}

void ChunkPipeline::work(std::size_t worker) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Chunks that had failed already may be taken back unclaimed; the ring holds exactly
        // the chunks from retired_ on.
        workQueued_.wait(lock,
                         [&] { return stopping_ || std::max(claimed_, retired_) < submitted_; });
        if (stopping_) return;
        // Skips chunks already taken back: if chunk 0 failed and was released, claimed_ goes from
        // 0 to 1, not to a reused slot.
        claimed_ = std::max(claimed_, retired_);
        Entry& entry = slots_[claimed_++ % slots_.size()];
        if (entry.state == State::Queued) runJob(worker, entry, lock);
    }
}

// Entered and left with the lock held.
void ChunkPipeline::runJob(std::size_t worker, Entry& entry, std::unique_lock<std::mutex>& lock) {
    entry.state = State::Running;
    lock.unlock();
    Status outcome = job_(worker, entry.slot);
    lock.lock();
    entry.slot.outcome = std::move(outcome);
    entry.state = State::Done;
    jobDone_.notify_one();
}

}  // namespace ark
