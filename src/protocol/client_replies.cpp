/*
 * Turns one decrypted server message into a value or an error. Single replies go through
 * decodeReply and are judged by their status, while lists are decoded as lists first and as
 * replies only when that fails. The server's own error text is preferred, and a fixed text fills
 * in when it is empty.
 */
#include "protocol/client_replies.h"

#include <nlohmann/json.hpp>

#include "protocol/base64.h"
#include "protocol/json_fields.h"
#include "protocol/replies.h"

namespace ark {

namespace {

std::string refusalText(const Reply& reply, std::string_view refusal) {
    return reply.Error.empty() ? std::string(refusal) : reply.Error;
}

// A list reply that is an object is the server's refusal, not a damaged list.
template <class Record, class Decode>
Result<std::vector<Record>> examineList(std::string_view text, Decode decode) {
    // For {"error":"busy"} the list decoder fails, the reply decoder succeeds and the caller gets
    // "busy". Text that is neither keeps the list decoder's error.
    auto list = decode(text);
    if (list) return list;
    auto refusal = decodeReply(text);
    if (refusal) return fail(refusalText(*refusal, kRefusedRequest));
    return list;
}

}  // namespace

Status examineStatusReply(std::string_view text, std::string_view expected,
                          std::string_view refusal) {
    auto reply = decodeReply(text);
    // The decoding error is dropped here, so unreadable text looks like a refusal to the caller.
    if (!reply) return fail(std::string(refusal));
    if (reply->Status == expected) return {};
    return fail(refusalText(*reply, refusal));
}

Result<std::string> examineLoginReply(std::string_view text) {
    auto reply = decodeReply(text);
    if (!reply) return fail(std::string(kRefusedLogin));
    if (reply->Status != status::kOk) return fail(refusalText(*reply, kRefusedLogin));
    return reply->Role;
}

Result<std::vector<FileRecord>> examineFileList(std::string_view text) {
    return examineList<FileRecord>(text, decodeFileList);
}

Result<std::vector<User>> examineUserList(std::string_view text) {
    return examineList<User>(text, decodeUserList);
}

Result<RemoteFileHeader> examineDownloadHeader(std::string_view text) {
    auto reply = decodeReply(text);
    if (!reply) return fail(std::string(kRefusedDownload));
    if (reply->Status != status::kOk) return fail(refusalText(*reply, kRefusedDownload));
    return RemoteFileHeader{reply->Filename, reply->Size};
}

Result<StreamMessage> examineStreamMessage(std::string_view text, SecretBytes storage) {
    auto reply = decodeReply(text);
    if (!reply) return fail("download stream: " + reply.error().message);
    if (reply->Status == status::kEof) return StreamMessage{StreamMessage::Kind::End, {}, {}};
    // Returned as a message, not as a failure of this function: callers must check kind as well as
    // the result.
    if (reply->Status == status::kError) {
        return StreamMessage{StreamMessage::Kind::Failed, {}, refusalText(*reply, kFailedDownload)};
    }
    // A chunk has no status, so any text left here is out of place, even the "ok" that starts a
    // file.
    if (!reply->Status.empty()) {
        return fail("download stream: unexpected status \"" + reply->Status + "\"");
    }
    if (auto decoded = fromBase64Into(reply->Chunk, storage); !decoded) {
        return fail("download stream: " + decoded.error().message);
    }
    return StreamMessage{StreamMessage::Kind::Chunk, std::move(storage), {}};
}

}  // namespace ark
