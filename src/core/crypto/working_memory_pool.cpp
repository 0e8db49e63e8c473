#include "core/crypto/working_memory_pool.h"

#include <sys/mman.h>

#include <cstring>

namespace ark {

namespace {

// Every page is faulted in here, once, instead of during the derivation that uses the block.
std::uint8_t* mapTouched(std::size_t size) {
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    // Derivation state has no place in a core dump.
    (void)::madvise(block, size, MADV_DONTDUMP);
    return static_cast<std::uint8_t*>(block);
}

}  // namespace

WorkingMemoryPool::WorkingMemoryPool(std::size_t blockSize, std::size_t maxBlocks)
    : blockSize_(blockSize), maxBlocks_(maxBlocks) {}

WorkingMemoryPool::~WorkingMemoryPool() {
    close();
}

std::span<std::uint8_t> WorkingMemoryPool::take() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            std::uint8_t* block = idle_.back();
            idle_.pop_back();
            return {block, blockSize_};
        }
        if (mapped_ == maxBlocks_) return {};
        ++mapped_;  // reserved; mapping 64 MiB is too slow to do under the lock
    }
    std::uint8_t* block = mapTouched(blockSize_);
    if (block == nullptr) {
        std::lock_guard lock(mutex_);
        --mapped_;
        return {};
    }
    return {block, blockSize_};
}

void WorkingMemoryPool::giveBack(std::span<std::uint8_t> block) {
    explicit_bzero(block.data(), block.size());
    std::lock_guard lock(mutex_);
    if (!closed_) {
        idle_.push_back(block.data());
        return;
    }
    ::munmap(block.data(), block.size());
    --mapped_;
}

void WorkingMemoryPool::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (std::uint8_t* block : idle_) ::munmap(block, blockSize_);
    mapped_ -= idle_.size();
    idle_.clear();
}

std::size_t WorkingMemoryPool::mappedBlocks() const {
    std::lock_guard lock(mutex_);
    return mapped_;
}

}  // namespace ark
