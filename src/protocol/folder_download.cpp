#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "core/format.h"
#include "core/unique_file.h"
#include "protocol/tunnel_client.h"

namespace ark {

namespace {

Error errnoError(const std::filesystem::path& path) {
    return {path.string() + ": " + std::strerror(errno)};
}

// Writes a download into a temporary file beside the target and moves it over the target only
// when the whole file has arrived.
class FolderSink final : public DownloadSink {
  public:
    explicit FolderSink(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~FolderSink() override { abandon(); }
    FolderSink(const FolderSink&) = delete;
    FolderSink& operator=(const FolderSink&) = delete;

    Status begin(const RemoteFileHeader& header) override {
        auto name = lastPathElement(header.filename);
        if (!name) return fail("the server sent an unusable file name \"" + header.filename + "\"");
        target_ = folder_ / *name;
        auto temporary = CreateUniqueFile(folder_, ".download-", ".part");
        if (!temporary) return std::unexpected(temporary.error());
        temporary_ = *temporary;
        fd_ = ::open(temporary_->c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0) return std::unexpected(errnoError(*temporary_));
        return {};
    }

    Status write(std::span<const std::uint8_t> bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(errnoError(*temporary_));
            done += static_cast<std::size_t>(n);
        }
        return {};
    }

    Status finish() override {
        if (::fsync(fd_) != 0) return std::unexpected(errnoError(*temporary_));
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return std::unexpected(errnoError(*temporary_));
        std::error_code ec;
        std::filesystem::rename(*temporary_, target_, ec);
        if (ec) return fail(target_.string() + ": " + ec.message());
        temporary_.reset();
        return {};
    }

    void abandon() override {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
        if (temporary_) {
            std::error_code ignored;
            std::filesystem::remove(*temporary_, ignored);
            temporary_.reset();
        }
    }

    const std::filesystem::path& target() const { return target_; }

  private:
    std::filesystem::path folder_;
    std::filesystem::path target_;
    std::optional<std::filesystem::path> temporary_;
    int fd_ = -1;
};

}  // namespace

Result<std::filesystem::path> downloadToFolder(TunnelClient& client, std::int64_t id,
                                               const std::filesystem::path& folder,
                                               const TransferProgress& progress) {
    FolderSink sink(folder);
    auto header = client.download(id, sink, progress);
    if (!header) return std::unexpected(header.error());
    return sink.target();
}

}  // namespace ark
