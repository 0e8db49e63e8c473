#include <fstream>
#include <system_error>

#include "core/container.h"
#include "core/format.h"
#include "core/unique_file.h"
#include "protocol/base64.h"
#include "protocol/replies.h"
#include "protocol/requests.h"
#include "server/tunnel_session.h"

namespace ark {

namespace {

// The staging file holds the upload's clear bytes: shredded on every way out.
class ShredOnExit {
  public:
    explicit ShredOnExit(std::filesystem::path path) : path_(std::move(path)) {}
    ~ShredOnExit() { (void)SecureDeleteFile(path_); }
    ShredOnExit(const ShredOnExit&) = delete;
    ShredOnExit& operator=(const ShredOnExit&) = delete;

  private:
    std::filesystem::path path_;
};

// A container that will not be catalogued: its reserved name and any half-written temporary.
void discardContainer(const std::filesystem::path& container) {
    std::error_code ignored;
    std::filesystem::remove(container, ignored);
    std::filesystem::remove(container.string() + ".tmp", ignored);
}

}  // namespace

void TunnelSession::uploadFile(const nlohmann::json& payload) {
    if (!loggedIn_) {
        reply(statusMessage(status::kError));
        return;
    }
    const UploadPayload request = decodeUploadPayload(payload);
    auto name = lastPathElement(request.Name);
    if (!name) {
        reply(errorMessage(name.error().message));
        return;
    }
    auto staging = CreateUniqueFile(db_.StorageDir(), "upload_", ".tmp");
    if (!staging) {
        reply(errorMessage(staging.error().message));
        return;
    }
    reply(statusMessage(status::kReady));
    // Only a stream that ends with "eof" is kept; the declared size is not trusted.
    const Status stored = takeUpload(*staging, *name, request.Level);
    reply(stored ? statusMessage(status::kOk) : errorMessage(stored.error().message));
}

Status TunnelSession::takeUpload(const std::filesystem::path& staging, const std::string& name,
                                 std::int64_t level) {
    const ShredOnExit shredStaging(staging);  // before the reply: the peer may look right away
    if (auto received = receiveUpload(staging); !received) return received;
    return storeUpload(staging, name, level);
}

Status TunnelSession::receiveUpload(const std::filesystem::path& staging) {
    std::ofstream out(staging, std::ios::binary | std::ios::trunc);
    if (!out) return fail("cannot open " + staging.filename().string());
    for (;;) {
        auto frame = stream_.receive();
        if (!frame) {
            // Past a frame that does not open, or a length out of range, the stream cannot be
            // followed any more: the session ends after the error reply.
            open_ = false;
            return fail("upload stream broken: " + frame.error().message);
        }
        auto message = decodeReply(*frame);
        if (!message) return fail("upload stream: " + message.error().message);
        if (message->Status == status::kEof) break;
        auto bytes = fromBase64(message->Chunk);
        if (!bytes) return fail("upload stream: " + bytes.error().message);
        out.write(reinterpret_cast<const char*>(bytes->data()),
                  static_cast<std::streamsize>(bytes->size()));
        if (!out) return fail("cannot write " + staging.filename().string());
    }
    out.close();
    if (!out) return fail("cannot write " + staging.filename().string());
    return {};
}

Status TunnelSession::storeUpload(const std::filesystem::path& staging, const std::string& name,
                                  std::int64_t level) {
    auto container = CreateUniqueFile(db_.StorageDir(), "enc_", ".dat");
    if (!container) return std::unexpected(container.error());
    auto sealed = EncryptFileStream(masterKey(), staging, *container);
    if (!sealed) {
        discardContainer(*container);
        return std::unexpected(sealed.error());
    }
    // The catalogue size is what was received and sealed.
    auto added =
        db_.AddFileRecord(name, container->filename().string(), *sealed, level, masterKey());
    if (!added) {
        (void)SecureDeleteFile(*container);
        return added;
    }
    return {};
}

}  // namespace ark
