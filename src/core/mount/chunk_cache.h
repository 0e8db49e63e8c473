#pragma once

#include <sys/types.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "core/container/container_io.h"
#include "core/crypto/secret_bytes.h"

namespace ark {

// One container for as long as it exists: its file and its base nonce, which is new for every
// container, so that a container made later on a freed inode is another container.
struct ContainerIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    container_io::Nonce baseNonce{};

    auto operator<=>(const ContainerIdentity&) const = default;
};

// The clear chunks opened last, shared by every reader of a mounted vault, so that reads that
// split a chunk between them open it once. At most capacity chunks; a chunk the cache drops is
// wiped once its last reader is done with it.
class ChunkCache {
  public:
    using Chunk = std::shared_ptr<const SecretBytes>;
    struct Key {
        ContainerIdentity container;
        std::uint64_t index = 0;

        auto operator<=>(const Key&) const = default;
    };

    explicit ChunkCache(std::size_t capacity) : capacity_(capacity) {}

    // The chunk, now the most recently used one; null when it is not held.
    [[nodiscard]] Chunk find(const Key& key);
    // Holds chunk under key, dropping the least recently used chunk beyond the capacity.
    void insert(const Key& key, Chunk chunk);
    [[nodiscard]] std::size_t size() const;

  private:
    using Entries = std::list<std::pair<Key, Chunk>>;

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    Entries entries_;  // most recently used first
    std::map<Key, Entries::iterator> byKey_;
};

}  // namespace ark
