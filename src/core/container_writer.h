#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "core/error.h"

namespace ark {

// Seals clear bytes into a new container as they arrive, so that they never reach the disk in
// the clear. The container is written as dstPath + ".tmp" and takes the name dstPath only when
// finished; a writer abandoned, failed or dropped before finish() removes its temporary file
// (which only ever holds ciphertext). Whatever the sizes of the appends, the container is laid
// out as EncryptFileStream lays it out: full 65536-byte chunks and a shorter last one.
class ContainerWriter {
  public:
    // Creates dstPath + ".tmp" (replacing such a file) and writes the base nonce.
    [[nodiscard]] static Result<ContainerWriter> create(std::span<const std::uint8_t> masterKey,
                                                        const std::filesystem::path& dstPath);
    ContainerWriter(ContainerWriter&& other) noexcept;
    ContainerWriter& operator=(ContainerWriter&&) = delete;
    ~ContainerWriter();

    // Seals and writes every whole chunk gathered; a remainder waits in memory. A failure
    // abandons the writer.
    [[nodiscard]] Status append(std::span<const std::uint8_t> clear);
    // Seals the last partial chunk, closes the file, makes it read-only and renames it to
    // dstPath, replacing the file there. Returns the number of clear bytes sealed. A failure
    // abandons the writer.
    [[nodiscard]] Result<std::int64_t> finish();
    // Wipes the clear bytes still waiting and removes the temporary file. Later calls fail.
    void abandon();

  private:
    struct State;
    explicit ContainerWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;  // null once finished or abandoned
};

}  // namespace ark
