#include "core/container_writer.h"

#include <sys/stat.h>

#include <algorithm>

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

struct ContainerWriter::State {
    State(AesGcm cipher, FileDescriptor file, std::filesystem::path tmp, std::filesystem::path dst)
        : gcm(std::move(cipher)),
          tmp(std::move(file)),
          tmpPath(std::move(tmp)),
          dstPath(std::move(dst)),
          buffer(std::make_unique_for_overwrite<std::uint8_t[]>(kLengthSize + kMaxSealedChunk)) {}

    // [length][clear bytes gathered, sealed in place][tag]: one write per chunk.
    std::span<std::uint8_t> clearArea() const { return {buffer.get() + kLengthSize, kChunkSize}; }

    // Seals one chunk into the buffer (in place when clear is the buffer's own) and writes it.
    Status emit(std::span<const std::uint8_t> clear) {
        const std::span<std::uint8_t> sealed(buffer.get() + kLengthSize, clear.size() + kTagSize);
        if (auto ok = gcm.seal(chunkNonce(base, index), clear, sealed); !ok) return ok;
        putBigEndian32(buffer.get(), static_cast<std::uint32_t>(sealed.size()));
        if (auto ok = writeAll(tmp.get(), {buffer.get(), kLengthSize + sealed.size()}, tmpPath);
            !ok) {
            return ok;
        }
        ++index;
        sealedBytes += static_cast<std::int64_t>(clear.size());
        pending = 0;
        return {};
    }

    AesGcm gcm;
    FileDescriptor tmp;
    std::filesystem::path tmpPath;
    std::filesystem::path dstPath;
    std::unique_ptr<std::uint8_t[]> buffer;
    Nonce base{};
    std::uint64_t index = 0;
    std::size_t pending = 0;  // clear bytes waiting at the start of clearArea()
    std::int64_t sealedBytes = 0;
};

ContainerWriter::ContainerWriter(std::unique_ptr<State> state)
    : state_(std::move(state)), path_(state_->dstPath) {}
ContainerWriter::ContainerWriter(ContainerWriter&& other) noexcept = default;

ContainerWriter::~ContainerWriter() {
    abandon();
}

Result<ContainerWriter> ContainerWriter::create(std::span<const std::uint8_t> masterKey,
                                                const std::filesystem::path& dir) {
    auto gcm = AesGcm::create(masterKey);
    if (!gcm) return std::unexpected(gcm.error());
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

    ContainerWriter writer(std::make_unique<State>(std::move(*gcm), std::move(tmp),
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
        Status written;
        if (state.pending == 0 && clear.size() >= kChunkSize) {
            // A whole chunk is sealed straight from the caller's bytes.
            written = state.emit(clear.first(kChunkSize));
            clear = clear.subspan(kChunkSize);
        } else {
            const std::size_t n = std::min(kChunkSize - state.pending, clear.size());
            std::copy_n(clear.data(), n, state.clearArea().data() + state.pending);
            state.pending += n;
            clear = clear.subspan(n);
            if (state.pending == kChunkSize) written = state.emit(state.clearArea());
        }
        if (!written) {
            abandon();
            return written;
        }
    }
    return {};
}

Result<SealedContainer> ContainerWriter::finish() {
    if (!state_) return fail("container writer is closed");
    State& state = *state_;
    if (state.pending > 0) {
        if (auto ok = state.emit(state.clearArea().first(state.pending)); !ok) {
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

void ContainerWriter::abandon() {
    if (!state_) return;
    SecureZero(state_->clearArea().first(state_->pending));
    state_->tmp.close();
    ::unlink(state_->tmpPath.c_str());
    ::unlink(state_->dstPath.c_str());
    state_.reset();
}

}  // namespace ark
