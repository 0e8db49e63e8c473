#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stop_token>

#include "core/error.h"

namespace ark {

// A finished container: where it is and how many clear bytes it holds.
struct SealedContainer {
    std::filesystem::path path;
    std::int64_t clearSize = 0;
};

// Seals clear bytes into a new container as they arrive, so that they never reach the disk in
// the clear. The writer first claims a fresh name "enc_<nanoseconds>.dat" in its folder with an
// exclusive create, so it can never replace another container; the bytes go to that name +
// ".tmp", which takes the claimed name only when finished. A writer abandoned, failed or dropped
// before finish() removes both files (the temporary one only ever holds ciphertext). Whatever the
// sizes of the appends, the container is laid out as EncryptFileStream lays it out: full
// 65536-byte chunks and a shorter last one.
class ContainerWriter {
  public:
    // Claims a new container name in dir, creates its temporary file and writes the base nonce.
    [[nodiscard]] static Result<ContainerWriter> create(std::span<const std::uint8_t> masterKey,
                                                        const std::filesystem::path& dir);
    ContainerWriter(ContainerWriter&& other) noexcept;
    ContainerWriter& operator=(ContainerWriter&&) = delete;
    ~ContainerWriter();

    // Chunks gathered before they go to the sealing threads together.
    static constexpr std::size_t kChunksPerSlot = 8;

    // Hands every whole chunk gathered to the sealing threads; a remainder waits in memory. The
    // sealed chunks are written in order, at most a small fixed number of chunks behind what was
    // appended. A failure abandons the writer.
    [[nodiscard]] Status append(std::span<const std::uint8_t> clear);
    // Seals a regular file from its start to its end into a writer nothing was appended to, and
    // finishes. The sealing threads read the file in place; stop is checked every few chunks. A
    // failure abandons the writer.
    [[nodiscard]] Result<SealedContainer> finishWithFile(int fd, const std::filesystem::path& path,
                                                         std::stop_token stop);
    // Seals the last partial chunk, writes every chunk still waiting, closes the file, makes it
    // read-only and gives it the claimed name. A failure abandons the writer.
    [[nodiscard]] Result<SealedContainer> finish();
    // Wipes the clear bytes still waiting and removes the temporary file and the claimed name.
    // Later calls fail.
    void abandon();
    // The name the container gets when finished.
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  private:
    struct State;
    explicit ContainerWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;  // null once finished or abandoned
    std::filesystem::path path_;
};

}  // namespace ark
