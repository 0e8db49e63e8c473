#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ark {

void SecureZero(std::span<std::uint8_t> data);
// Wipes the characters of a text that held a secret (a password, a clear message), then empties it.
void SecureZero(std::string& text);

// Allocator that wipes every block before giving it back, so a secret never lingers in freed
// memory: not after destruction, not after the vector grows.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        SecureZero({reinterpret_cast<std::uint8_t*>(p), n * sizeof(T)});
        std::allocator<T>{}.deallocate(p, n);
    }
    friend bool operator==(const WipingAllocator&, const WipingAllocator&) = default;
};

using Bytes = std::vector<std::uint8_t>;
// Keys, passwords and clear chunks: wiped when freed.
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

}  // namespace ark
