#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace ark {

// Blocks of working memory mapped and touched once, then reused, so that a memory-hard
// derivation does not pay for fresh pages each time. A block is wiped before it is reused.
class WorkingMemoryPool {
  public:
    WorkingMemoryPool(std::size_t blockSize, std::size_t maxBlocks);
    ~WorkingMemoryPool();
    WorkingMemoryPool(const WorkingMemoryPool&) = delete;
    WorkingMemoryPool& operator=(const WorkingMemoryPool&) = delete;

    // An idle block, else a new one while fewer than maxBlocks exist. Empty when every block is
    // taken or the system has no memory to map; no block is ever held by two takers.
    [[nodiscard]] std::span<std::uint8_t> take();
    // Wipes a block from take() and keeps it for the next taker.
    void giveBack(std::span<std::uint8_t> block);
    // Unmaps the idle blocks now, and every block given back from here on.
    void close();

    [[nodiscard]] std::size_t blockSize() const { return blockSize_; }
    [[nodiscard]] std::size_t mappedBlocks() const;

  private:
    const std::size_t blockSize_;
    const std::size_t maxBlocks_;
    mutable std::mutex mutex_;
    std::vector<std::uint8_t*> idle_;
    std::size_t mapped_ = 0;
    bool closed_ = false;
};

}  // namespace ark
