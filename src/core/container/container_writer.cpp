#include "core/container/container_writer.h"

#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <vector>

#include "core/container/chunk_pipeline.h"
#include "core/container/container.h"
#include "core/container/container_io.h"
#include "core/container/unique_file.h"
#include "core/crypto/crypto.h"

namespace ark {

using namespace container_io;

namespace {
constexpr mode_t kNewFileMode = 0666;  // before the process's file-creation mask

// Moves the finished file to its claimed name; 0 or the errno. Renaming over the empty claim would
// make ext4 start writing the whole container out at once (its guard for files replaced by a
// rename), up to a third of a large seal's time; so the claim goes first and the name is taken
// only while it is still free. File systems that cannot refuse to replace get a plain rename.
int takeClaimedName(const std::filesystem::path& from, const std::filesystem::path& claimed) {
    ::unlink(claimed.c_str());
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, claimed.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) return errno;
    return ::rename(from.c_str(), claimed.c_str()) == 0 ? 0 : errno;
}
}  // namespace

// A slot of the pipeline holds one or more chunks laid out as they go to disk:
// [length][clear bytes, sealed in place][tag], repeated. A worker seals a slot (for a file, reads
// it first) and writes it at its place, so each chunk is on disk as soon as it is sealed. Every
// chunk but the stream's last is whole, so a chunk's nonce and place follow from its index.
struct ContainerWriter::State {
    static constexpr std::size_t kStride = kLengthSize + kMaxSealedChunk;  // a whole chunk on disk

    State(std::vector<AesGcm> cipherPerWorker, FileDescriptor file, std::filesystem::path tmp,
          std::filesystem::path dst)
        : ciphers(std::move(cipherPerWorker)),
          tmp(std::move(file)),
          tmpPath(std::move(tmp)),
          dstPath(std::move(dst)) {}

    // Appended bytes go one chunk per slot, so each is sealed the moment it is whole; a file goes
    // several chunks per slot, which keeps the threads' hand-overs few.
    void startPipeline(std::size_t chunks) {
        chunksPerSlot = chunks;
        pipeline.emplace(chunks * kStride, ciphers.size(),
                         [this](std::size_t worker, ChunkPipeline::Slot& slot) {
                             if (source != nullptr) {
                                 if (auto ok = readSlot(slot); !ok) return ok;
                             }
                             if (auto ok = seal(ciphers[worker], slot); !ok) return ok;
                             return writeSlot(slot);
                         });
    }

    [[nodiscard]] std::size_t slotClearBytes() const { return chunksPerSlot * kChunkSize; }

    Status seal(AesGcm& gcm, ChunkPipeline::Slot& slot) const {
        for (std::size_t chunk = 0; chunk * kChunkSize < slot.size; ++chunk) {
            const std::size_t clearSize = std::min(kChunkSize, slot.size - chunk * kChunkSize);
            std::uint8_t* const at = slot.buffer.data() + chunk * kStride;
            const std::span clear(at + kLengthSize, clearSize);
            const std::span sealed(at + kLengthSize, clearSize + kTagSize);
            const std::uint64_t index = slot.index * chunksPerSlot + chunk;
            if (auto ok = gcm.seal(chunkNonce(base, index), clear, sealed); !ok) return ok;
            putBigEndian32(at, static_cast<std::uint32_t>(sealed.size()));
        }
        return {};
    }

    Status writeSlot(const ChunkPipeline::Slot& slot) const {
        const auto offset = static_cast<off_t>(containerBytes(slot.index * slotClearBytes()));
        const std::size_t bytes = containerBytes(slot.size) - kNonceSize;
        return writeAllAt(tmp.get(), slot.buffer.first(bytes), offset, tmpPath);
    }

    // Fills the slot with the source file's bytes at the slot's place, up to the file's end, in
    // one read where the file allows.
    Status readSlot(ChunkPipeline::Slot& slot) const {
        std::array<iovec, kChunksPerSlot> areas{};
        for (std::size_t chunk = 0; chunk < chunksPerSlot; ++chunk) {
            areas[chunk] = {slot.buffer.data() + chunk * kStride + kLengthSize, kChunkSize};
        }
        const auto start = static_cast<off_t>(slot.index * slotClearBytes());
        std::size_t first = 0;  // the first area not filled yet
        while (first < chunksPerSlot) {
            const ssize_t n =
                ::preadv(source->fd, areas.data() + first, static_cast<int>(chunksPerSlot - first),
                         start + static_cast<off_t>(slot.size));
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                return systemError("read", source->path, errno);
            }
            slot.size += static_cast<std::size_t>(n);
            first = slot.size / kChunkSize;
            if (first < chunksPerSlot) {
                const std::size_t used = slot.size % kChunkSize;
                areas[first] = {slot.buffer.data() + first * kStride + kLengthSize + used,
                                kChunkSize - used};
            }
        }
        return {};
    }

    // Where the next appended clear bytes go: the rest of the filling slot's chunk.
    [[nodiscard]] std::span<std::uint8_t> room() const {
        return filling->buffer.subspan(kLengthSize + filling->size, kChunkSize - filling->size);
    }

    void submitFilling() {
        pipeline->submit();
        filling = nullptr;
    }

    // Waits until the oldest slot is on disk. Returns the clear bytes it held.
    Result<std::size_t> retireOldest() {
        ChunkPipeline::Slot& slot = pipeline->oldest();
        if (!slot.outcome) return std::unexpected(slot.outcome.error());
        const std::size_t clear = slot.size;
        sealedBytes += static_cast<std::int64_t>(clear);
        pipeline->release();
        return clear;
    }

    struct Source {
        int fd;
        const std::filesystem::path& path;
    };

    std::vector<AesGcm> ciphers;  // one per worker
    FileDescriptor tmp;
    std::filesystem::path tmpPath;
    std::filesystem::path dstPath;
    Nonce base{};
    std::int64_t sealedBytes = 0;
    std::size_t chunksPerSlot = 1;
    ChunkPipeline::Slot* filling = nullptr;  // the slot gathering appended bytes, if any
    const Source* source = nullptr;          // the file the workers read, while sealing one
    // Made by the first append or file; last: its workers end before the file and ciphers go.
    std::optional<ChunkPipeline> pipeline;
};

ContainerWriter::ContainerWriter(std::unique_ptr<State> state)
    : state_(std::move(state)), path_(state_->dstPath) {}
ContainerWriter::ContainerWriter(ContainerWriter&& other) noexcept = default;

ContainerWriter::~ContainerWriter() {
    abandon();
}

Result<ContainerWriter> ContainerWriter::create(std::span<const std::uint8_t> masterKey,
                                                const std::filesystem::path& dir) {
    std::vector<AesGcm> ciphers;
    for (std::size_t i = 0; i < ChunkPipeline::defaultWorkerCount(); ++i) {
        auto gcm = AesGcm::create(masterKey);
        if (!gcm) return std::unexpected(gcm.error());
        ciphers.push_back(std::move(*gcm));
    }
    // The claimed name stays empty until the finished container is renamed over it.
    auto dstPath = CreateUniqueFile(dir, "enc_", ".dat");
    if (!dstPath) return std::unexpected(dstPath.error());
    std::filesystem::path tmpPath = *dstPath;
    tmpPath += ".tmp";
    FileDescriptor tmp = openFile(tmpPath, O_RDWR | O_CREAT | O_TRUNC, kNewFileMode);
    if (!tmp.valid()) {
        auto failure = systemError("open", tmpPath, errno);
        ::unlink(dstPath->c_str());
        return failure;
    }

    ContainerWriter writer(std::make_unique<State>(std::move(ciphers), std::move(tmp),
                                                   std::move(tmpPath), std::move(*dstPath)));
    State& state = *writer.state_;
    GenerateRandomBytes(state.base);
    if (auto ok = writeAll(state.tmp.get(), state.base, state.tmpPath); !ok) {
        return std::unexpected(ok.error());  // the writer's destructor removes the file
    }
    return writer;
}

Status ContainerWriter::append(std::span<const std::uint8_t> clear) {
    if (!state_) return fail("container writer is closed");
    State& state = *state_;
    if (!state.pipeline) state.startPipeline(1);
    while (!clear.empty()) {
        if (state.filling == nullptr) {
            if (state.pipeline->full()) {
                if (auto retired = state.retireOldest(); !retired) {
                    abandon();
                    return std::unexpected(retired.error());
                }
            }
            state.filling = &state.pipeline->fill();
        }
        const auto room = state.room();
        const std::size_t n = std::min(room.size(), clear.size());
        std::copy_n(clear.data(), n, room.data());
        state.filling->size += n;
        clear = clear.subspan(n);
        if (state.filling->size == kChunkSize) state.submitFilling();
    }
    return {};
}

Result<SealedContainer> ContainerWriter::finishWithFile(int fd, const std::filesystem::path& path,
                                                        std::stop_token stop) {
    if (!state_) return fail("container writer is closed");
    State& state = *state_;
    if (state.pipeline) return fail("a file is sealed only into an empty container");
    state.startPipeline(kChunksPerSlot);
    const State::Source source{fd, path};
    state.source = &source;
    ChunkPipeline& pipeline = *state.pipeline;
    // Slots are read ahead of the file's end; the first one not filled is the last one kept.
    for (bool ended = false; !ended;) {
        Result<std::size_t> retired = fail("stopped");
        if (!stop.stop_requested()) {
            while (!pipeline.full()) {
                (void)pipeline.fill();
                pipeline.submit();
            }
            retired = state.retireOldest();
        }
        if (!retired) {
            abandon();  // ends the workers before the source goes
            return std::unexpected(retired.error());
        }
        ended = *retired < state.slotClearBytes();
    }
    while (!pipeline.empty()) {
        (void)pipeline.oldest();
        pipeline.release();
    }
    state.source = nullptr;
    // A file that grew while it was read may have left chunks past the last one kept.
    const auto size =
        static_cast<off_t>(containerBytes(static_cast<std::uint64_t>(state.sealedBytes)));
    if (::ftruncate(state.tmp.get(), size) != 0) {
        auto failure = systemError("truncate", state.tmpPath, errno);
        abandon();
        return failure;
    }
    return finish();
}

Result<SealedContainer> ContainerWriter::finish() {
    if (!state_) return fail("container writer is closed");
    State& state = *state_;
    if (state.filling != nullptr && state.filling->size > 0) state.submitFilling();
    while (state.pipeline && !state.pipeline->empty()) {
        if (auto retired = state.retireOldest(); !retired) {
            abandon();
            return std::unexpected(retired.error());
        }
    }
    // A failed close can mean lost writes: never hand out such a container.
    if (const int error = state.tmp.close(); error != 0) {
        auto failure = systemError("close", state.tmpPath, error);
        abandon();
        return failure;
    }
    ::chmod(state.tmpPath.c_str(), kProtectedMode);
    if (const int error = takeClaimedName(state.tmpPath, state.dstPath); error != 0) {
        auto failure = systemError("rename", state.tmpPath, error);
        abandon();
        return failure;
    }
    SealedContainer sealed{std::move(state.dstPath), state.sealedBytes};
    state_.reset();
    if (auto ok = protectFile(sealed.path); !ok) return std::unexpected(ok.error());
    return sealed;
}

// The workers end first, then the file closes; the clear bytes still waiting are wiped as the
// pipeline goes.
void ContainerWriter::abandon() {
    if (!state_) return;
    const std::filesystem::path tmpPath = state_->tmpPath;
    const std::filesystem::path dstPath = state_->dstPath;
    state_.reset();
    ::unlink(tmpPath.c_str());
    ::unlink(dstPath.c_str());
}

}  // namespace ark
