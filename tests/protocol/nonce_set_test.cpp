#include "protocol/nonce_set.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace ark::testing {
namespace {

// Heap taken by blocks that are still held: what malloc gives each block plus its header word.
std::size_t gHeapHeld = 0;

template <class T>
struct CountingAllocator {
    using value_type = T;
    CountingAllocator() = default;
    template <class U>
    CountingAllocator(const CountingAllocator<U>&) {}

    T* allocate(std::size_t n) {
        void* block = std::malloc(n * sizeof(T));
        if (block == nullptr) throw std::bad_alloc();
        gHeapHeld += ::malloc_usable_size(block) + sizeof(std::size_t);
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t) {
        gHeapHeld -= ::malloc_usable_size(block) + sizeof(std::size_t);
        std::free(block);
    }
    template <class U>
    bool operator==(const CountingAllocator<U>&) const {
        return true;
    }
};

Nonce randomNonce() {
    Nonce nonce;
    GenerateRandomBytes(nonce);
    return nonce;
}

TEST(NonceSet, RefusesANonceOnlyTheSecondTime) {
    NonceSet<> nonces;
    const Nonce first = randomNonce();
    Nonce neighbour = first;
    neighbour.back() ^= 1;
    EXPECT_FALSE(nonces.contains(first));
    EXPECT_TRUE(nonces.insert(first));
    EXPECT_TRUE(nonces.contains(first));
    EXPECT_FALSE(nonces.insert(first));
    EXPECT_FALSE(nonces.contains(neighbour));
    EXPECT_TRUE(nonces.insert(neighbour));
    EXPECT_EQ(nonces.size(), 2u);
}

// README states what each remembered frame costs; this measures it over a range of sizes that
// spans several rehashes, where the table's bucket array makes the cost per entry peak. Large
// bucket arrays may be mapped whole pages, depending on what the process freed before.
TEST(NonceSet, CostsAtMostTheStatedHeapPerEntry) {
    constexpr double kStatedBytesPerEntry = 56;
    double peak = 0;
    double last = 0;
    {
        NonceSet<CountingAllocator<Nonce>> nonces;
        for (int i = 0; i < 300000; ++i) {
            ASSERT_TRUE(nonces.insert(randomNonce()));
            if (nonces.size() < 1000) continue;
            last = double(gHeapHeld) / double(nonces.size());
            peak = std::max(peak, last);
        }
    }
    EXPECT_EQ(gHeapHeld, 0u);
    std::printf("nonce memory: %.1f bytes per entry at 300000 entries, at most %.1f from 1000 on\n",
                last, peak);
    EXPECT_LE(peak, kStatedBytesPerEntry);
}

}  // namespace
}  // namespace ark::testing
