#include <system_error>

#include "core/container_writer.h"
#include "core/format.h"
#include "protocol/base64.h"
#include "protocol/replies.h"
#include "protocol/requests.h"
#include "server/tunnel_session.h"

namespace ark {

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
    // The bytes are sealed as they arrive: nothing of the upload reaches the disk in the clear.
    auto writer = ContainerWriter::create(masterKey(), db_.StorageDir());
    if (!writer) {
        reply(errorMessage(writer.error().message));
        return;
    }
    reply(statusMessage(status::kReady));
    // Only a stream that ends with "eof" is kept; the declared size is not trusted.
    const Status stored = takeUpload(*writer, *name, request.Level);
    if (!stored) {
        // Before the reply: the peer may look right away.
        writer->abandon();
        std::error_code ignored;
        std::filesystem::remove(writer->path(), ignored);
    }
    reply(stored ? statusMessage(status::kOk) : errorMessage(stored.error().message));
}

Status TunnelSession::takeUpload(ContainerWriter& writer, const std::string& name,
                                 std::int64_t level) {
    if (auto received = receiveUpload(writer); !received) return received;
    auto sealed = writer.finish();
    if (!sealed) return std::unexpected(sealed.error());
    // The catalogue size is what was received and sealed.
    return db_.AddFileRecord(name, sealed->path.filename().string(), sealed->clearSize, level,
                             masterKey());
}

Status TunnelSession::receiveUpload(ContainerWriter& writer) {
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
        if (message->Status == status::kEof) return {};
        auto bytes = fromBase64(message->Chunk);
        if (!bytes) return fail("upload stream: " + bytes.error().message);
        if (auto appended = writer.append(*bytes); !appended) return appended;
    }
}

}  // namespace ark
