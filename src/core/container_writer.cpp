#include "core/container_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "core/chunk_pipeline.h"
#include "core/container.h"
#include "core/container_io.h"
#include "core/crypto.h"
#include "core/unique_file.h"

namespace ark {

using namespace container_io;

namespace {
constexpr mode_t kNewFileMode = 0666;  // before the process's file-creation mask
constexpr mode_t kProtectedMode = 0400;
}  // namespace

// Each chunk is sealed and written by one of the pipeline's workers, as soon as it is whole.
struct ContainerWriter::State {
    State(std::vector<AesGcm> cipherPerWorker, FileDescriptor file, std::filesystem::path tmp,
          std::filesystem::path dst)
        : ciphers(std::move(cipherPerWorker)),
          tmp(std::move(file)),
          tmpPath(std::move(tmp)),
          dstPath(std::move(dst)),
          pipeline(kLengthSize + kMaxSealedChunk, ciphers.size(),
                   [this](std::size_t worker, ChunkPipeline::Slot& slot) {
                       return sealAndWrite(ciphers[worker], slot);
                   }) {}

    // A slot is [length][clear bytes, sealed in place][tag]: one write per chunk. Every chunk but
    // the last is whole, so each one's place in the file follows from its index.
    Status sealAndWrite(AesGcm& gcm, ChunkPipeline::Slot& slot) const {
        const auto clear = slot.buffer.subspan(kLengthSize, slot.size);
        const auto sealed = slot.buffer.subspan(kLengthSize, slot.size + kTagSize);
        if (auto ok = gcm.seal(chunkNonce(base, slot.index), clear, sealed); !ok) return ok;
        putBigEndian32(slot.buffer.data(), static_cast<std::uint32_t>(sealed.size()));
        const auto offset = kNonceSize + slot.index * (kLengthSize + kMaxSealedChunk);
        return writeAllAt(tmp.get(), slot.buffer.first(kLengthSize + sealed.size()),
                          static_cast<off_t>(offset), tmpPath);
    }

    void submitFilling() {
        pipeline.submit();
        filling = nullptr;
    }

    // Waits until the oldest chunk in the pipeline is on disk.
    Status retireOldest() {
        ChunkPipeline::Slot& slot = pipeline.oldest();
        if (!slot.outcome) return slot.outcome;
        sealedBytes += static_cast<std::int64_t>(slot.size);
        pipeline.release();
        return {};
    }

    std::vector<AesGcm> ciphers;  // one per worker
    FileDescriptor tmp;
    std::filesystem::path tmpPath;
    std::filesystem::path dstPath;
    Nonce base{};
    std::int64_t sealedBytes = 0;
    ChunkPipeline::Slot* filling = nullptr;  // the chunk gathering clear bytes, if any
    ChunkPipeline pipeline;  // last: its workers end before the file and the ciphers go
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
    while (!clear.empty()) {
        if (state.filling == nullptr) {
            if (state.pipeline.full()) {
                if (auto ok = state.retireOldest(); !ok) {
                    abandon();
                    return ok;
                }
            }
            state.filling = &state.pipeline.fill();
        }
        ChunkPipeline::Slot& slot = *state.filling;
        const std::size_t n = std::min(kChunkSize - slot.size, clear.size());
        std::copy_n(clear.data(), n, slot.buffer.data() + kLengthSize + slot.size);
        slot.size += n;
        clear = clear.subspan(n);
        if (slot.size == kChunkSize) state.submitFilling();
    }
    return {};
}

Result<SealedContainer> ContainerWriter::finish() {
    if (!state_) return fail("container writer is closed");
    State& state = *state_;
    if (state.filling != nullptr) state.submitFilling();
    while (!state.pipeline.empty()) {
        if (auto ok = state.retireOldest(); !ok) {
            abandon();
            return std::unexpected(ok.error());
        }
    }
    // A failed close can mean lost writes: never hand out such a container.
    if (const int error = state.tmp.close(); error != 0) {
        auto failure = systemError("close", state.tmpPath, error);
        abandon();
        return failure;
    }
    ::chmod(state.tmpPath.c_str(), kProtectedMode);
    if (::rename(state.tmpPath.c_str(), state.dstPath.c_str()) != 0) {
        auto failure = systemError("rename", state.tmpPath, errno);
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
