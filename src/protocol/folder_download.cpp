/*
 * Saves one remote file into a folder. TunnelClient drives a FolderSink through the transfer, and
 * the final path is read back from the sink afterwards, because it depends on the name in the
 * server's header and, in a batch, on the name the batch picks.
 */
#include <optional>
#include <utility>

#include "core/files/batch_names.h"
#include "core/files/replacing_file.h"
#include "core/format.h"
#include "protocol/tunnel_client.h"

namespace ark {

namespace {

// Writes a download into the folder through a ReplacingFile, which takes the target's place only
// when the whole file has arrived.
class FolderSink final : public DownloadSink {
  public:
    FolderSink(std::filesystem::path folder, BatchFileNames* batch)
        : folder_(std::move(folder)), batch_(batch) {}

    Status begin(const RemoteFileHeader& header) override {
        // The name is reduced before it is joined to folder_: appending an absolute path would
        // replace the folder altogether.
        auto name = lastPathElement(header.filename);
        if (!name) return fail("the server sent an unusable file name \"" + header.filename + "\"");
        name_ = batch_ ? batch_->nameFor(*name) : *name;
        target_ = folder_ / name_;
        auto file = ReplacingFile::Create(target_);
        if (!file) return std::unexpected(file.error());
        // write and finish dereference file_ without a test, so they may be called only after
        // begin has succeeded.
        file_.emplace(std::move(*file));
        return {};
    }

    Status write(std::span<const std::uint8_t> bytes) override { return file_->write(bytes); }

    Status finish() override {
        Status done = file_->commit();
        // The batch hears of the name only after the commit succeeded.
        if (done && batch_) batch_->written(name_);
        return done;
    }

    // Does nothing when begin never created a file.
    void abandon() override { file_.reset(); }

    const std::filesystem::path& target() const { return target_; }

  private:
    std::filesystem::path folder_;
    // Null outside a batch. Not owned, so it must outlive the sink.
    BatchFileNames* batch_;
    std::string name_;
    std::filesystem::path target_;
    std::optional<ReplacingFile> file_;
};

}  // namespace

Result<std::filesystem::path> downloadToFolder(TunnelClient& client, std::int64_t id,
                                               const std::filesystem::path& folder,
                                               const TransferProgress& progress,
                                               BatchFileNames* batch) {
    FolderSink sink(folder, batch);
    auto header = client.download(id, sink, progress);
    if (!header) return std::unexpected(header.error());
    return sink.target();
}

}  // namespace ark
