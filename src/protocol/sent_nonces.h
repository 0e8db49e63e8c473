#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/crypto/crypto.h"

namespace ark {

// Which end of a tunnel connection a frame stream is.
enum class TunnelEnd { Server, Client };

// The nonces one end puts on the frames it sends: a prefix drawn at random, then a counter. Every
// connection of that end in this process shares them, so that a frame this end sent, played back
// to it on any connection, is known by its prefix; the counter keeps each nonce distinct under
// the session key that all those connections share. The peer sees 12 bytes as from any source.
class SentNonces {
  public:
    // A peer that draws its nonces at random hits the prefix once in 2^48 frames.
    static constexpr std::size_t kPrefixSize = 6;
    using Prefix = std::array<std::uint8_t, kPrefixSize>;

    explicit SentNonces(const Prefix& prefix) : prefix_(prefix) {}
    SentNonces(const SentNonces&) = delete;
    SentNonces& operator=(const SentNonces&) = delete;

    // The next nonce, from any thread. After 2^48 of them the process ends rather than use one
    // again.
    void draw(std::span<std::uint8_t, kNonceSize> nonce);
    // Whether nonce carries this prefix: a frame of ours.
    [[nodiscard]] bool drew(std::span<const std::uint8_t, kNonceSize> nonce) const;
    [[nodiscard]] const Prefix& prefix() const { return prefix_; }

  private:
    const Prefix prefix_;
    std::atomic<std::uint64_t> next_{0};
};

// This process's nonces for the frames that end sends, prefixes drawn at the first use. The two
// ends' prefixes differ, so that a process running both (a test) tells them apart.
[[nodiscard]] SentNonces& sentNonces(TunnelEnd end);

}  // namespace ark
