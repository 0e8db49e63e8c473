#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "core/crypto/secret_bytes.h"
#include "core/error.h"

namespace ark {

// Chunks of a stream, filled in order by one owner thread, transformed in place on worker threads,
// and taken back by the owner in the same order. A fixed ring of slots holds them, so memory stays
// the same whatever the stream's length, and the owner sees the failure of the lowest chunk first
// whichever worker failed first. Workers only ever wait for work, so dropping the pipeline ends
// them after the chunk in hand.
class ChunkPipeline {
  public:
    struct Slot {
        std::uint64_t index = 0;         // place of the chunk in the stream
        std::uint64_t offset = 0;        // set by a filler whose chunks' places index cannot tell
        std::span<std::uint8_t> buffer;  // the slot's whole room
        std::size_t size = 0;            // bytes in use, set by the filler and by the job
        Status outcome;
    };
    // Transforms one slot in place. worker (below workerCount()) names state that belongs to the
    // thread running the job, such as a cipher, which is why two jobs never share it.
    using Job = std::function<Status(std::size_t worker, Slot& slot)>;

    static constexpr std::size_t kMaxWorkers = 8;
    // One worker per core, within 1..kMaxWorkers.
    [[nodiscard]] static std::size_t defaultWorkerCount();
    // Two chunks per worker keep every worker busy while the owner reads and writes; two more
    // are the one being filled and the one being taken back.
    [[nodiscard]] static constexpr std::size_t slotCountFor(std::size_t workers) {
        return 2 * workers + 2;
    }

    ChunkPipeline(std::size_t slotBytes, std::size_t workers, Job job);
    ChunkPipeline(const ChunkPipeline&) = delete;
    ChunkPipeline& operator=(const ChunkPipeline&) = delete;
    ~ChunkPipeline();

    [[nodiscard]] std::size_t slotCount() const { return slots_.size(); }
    // Every slot holds a chunk not taken back yet.
    [[nodiscard]] bool full() const { return submitted_ - retired_ == slots_.size(); }
    // No chunk is waiting to be taken back.
    [[nodiscard]] bool empty() const { return submitted_ == retired_; }

    // The slot for the next chunk, with size and offset 0. Only when not full().
    [[nodiscard]] Slot& fill();
    // Hands the filled slot to the workers.
    void submit();
    // The filled slot's chunk has failed already: it comes back with this outcome, unprocessed.
    void submitFailed(Error error);
    // Waits for the oldest chunk's job and returns its slot. Only when not empty().
    [[nodiscard]] Slot& oldest();
    // Frees the oldest slot for a later chunk.
    void release();

  private:
    enum class State { Free, Queued, Running, Done };
    struct Entry {
        Slot slot;
        State state = State::Free;
    };

    void startWorkers();
    void work(std::size_t worker);
    void runJob(std::size_t worker, Entry& entry, std::unique_lock<std::mutex>& lock);

    SecretBytes storage_;  // every slot's room, wiped when the pipeline goes
    std::vector<Entry> slots_;
    Job job_;
    std::size_t workerCount_;
    // Written by the owner only, under the lock.
    std::uint64_t submitted_ = 0;
    std::uint64_t retired_ = 0;
    bool started_ = false;

    std::mutex mutex_;
    std::condition_variable workQueued_;
    std::condition_variable jobDone_;
    std::uint64_t claimed_ = 0;  // chunks taken by workers
    bool stopping_ = false;
    std::vector<std::jthread> workers_;  // last: they end before the rest goes
};

}  // namespace ark
