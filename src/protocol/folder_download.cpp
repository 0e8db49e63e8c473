#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "core/container_io.h"
#include "core/format.h"
#include "core/unique_file.h"
#include "protocol/tunnel_client.h"

namespace ark {

namespace {

namespace io = container_io;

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
        file_.emplace(io::openFile(*temporary_, O_WRONLY | O_TRUNC));
        if (!file_->valid()) return io::systemError("open", *temporary_, errno);
        return {};
    }

    Status write(std::span<const std::uint8_t> bytes) override {
        return io::writeAll(file_->get(), bytes, *temporary_);
    }

    Status finish() override {
        if (::fsync(file_->get()) != 0) return io::systemError("sync", *temporary_, errno);
        if (const int error = file_->close(); error != 0) {
            return io::systemError("close", *temporary_, error);
        }
        std::error_code ec;
        std::filesystem::rename(*temporary_, target_, ec);
        if (ec) return fail("rename to " + target_.string() + ": " + ec.message());
        temporary_.reset();
        return {};
    }

    void abandon() override {
        file_.reset();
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
    std::optional<io::FileDescriptor> file_;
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
