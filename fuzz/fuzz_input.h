#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ark::fuzz {

// Cuts a fuzzer's input into a few small values and parts, so that one input can describe
// several pieces; reading past the end gives zeros and empty parts.
class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}

    [[nodiscard]] bool empty() const { return rest_.empty(); }

    std::uint8_t byte() {
        if (rest_.empty()) return 0;
        const std::uint8_t value = rest_.front();
        rest_ = rest_.subspan(1);
        return value;
    }
    // A part whose length comes from the next two bytes (little-endian), cut to what is left.
    std::span<const std::uint8_t> part() {
        const std::size_t wanted = byte() | std::size_t{byte()} << 8;
        return take(wanted);
    }
    std::span<const std::uint8_t> rest() { return take(rest_.size()); }

  private:
    std::span<const std::uint8_t> take(std::size_t wanted) {
        const auto piece = rest_.first(wanted < rest_.size() ? wanted : rest_.size());
        rest_ = rest_.subspan(piece.size());
        return piece;
    }

    std::span<const std::uint8_t> rest_;
};

}  // namespace ark::fuzz
