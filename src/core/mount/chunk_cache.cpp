/*
 * Keeps recently used chunks in a list ordered by use, with a map from key to list position. Both
 * change together under one mutex.
 */
#include "core/mount/chunk_cache.h"

namespace ark {

ChunkCache::Chunk ChunkCache::find(const Key& key) {
    const std::lock_guard lock(mutex_);
    const auto found = byKey_.find(key);
    if (found == byKey_.end()) return nullptr;
    // Splicing moves the node without invalidating iterators, so the map needs no update.
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->second;
}

void ChunkCache::insert(const Key& key, Chunk chunk) {
    if (capacity_ == 0) return;
    const std::lock_guard lock(mutex_);
    if (const auto found = byKey_.find(key); found != byKey_.end()) {
        found->second->second = std::move(chunk);
        entries_.splice(entries_.begin(), entries_, found->second);
        return;
    }
    entries_.emplace_front(key, std::move(chunk));
    byKey_.emplace(key, entries_.begin());
    if (entries_.size() > capacity_) {
        // The map entry goes first, as its key is read from the node that pop_back destroys. With
        // capacity 2, inserting A, B, then C drops A.
        byKey_.erase(entries_.back().first);
        entries_.pop_back();
    }
}

std::size_t ChunkCache::size() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace ark
