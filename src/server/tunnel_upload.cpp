#include <algorithm>
#include <optional>
#include <system_error>

#include "core/container/container_writer.h"
#include "core/format.h"
#include "protocol/base64.h"
#include "protocol/handoff.h"
#include "protocol/replies.h"
#include "protocol/requests.h"
#include "server/tunnel_session.h"
#include "server/upload_slots.h"

namespace ark {

namespace {

constexpr std::size_t kPiecesInFlight = 2;
// How often the free disk space is looked at again while a stream comes in, in clear bytes: the
// declared size is not trusted, and other uploads fill the same disk.
constexpr std::size_t kReserveCheckInterval = 16 * kChunkSize;

// Looks at the free disk space again each time another kReserveCheckInterval bytes came in.
class ReserveWatch {
  public:
    ReserveWatch(const DiskReserve& reserve, std::filesystem::path folder)
        : reserve_(reserve), folder_(std::move(folder)) {}

    [[nodiscard]] Status received(std::size_t bytes) {
        sinceCheck_ += bytes;
        if (sinceCheck_ < kReserveCheckInterval) return {};
        sinceCheck_ = 0;
        return reserve_.allows(folder_, 0);
    }

  private:
    const DiskReserve& reserve_;
    std::filesystem::path folder_;
    std::size_t sinceCheck_ = 0;
};

// Where an accepted upload goes: the catalogue name, the keys of the new file and the writer that
// seals into a container of its own.
struct UploadTarget {
    std::string name;
    NewFileKeys keys;
    ContainerWriter writer;
};

Result<UploadTarget> openTarget(DBManager& db, const VaultKeys& sessionKeys,
                                std::string_view requestedName, std::int64_t level) {
    if (!isAccessLevel(level)) return fail(std::string(kLevelOutOfRange));
    auto name = lastPathElement(requestedName);
    if (!name) return std::unexpected(name.error());
    auto keys = db.KeysForNewFile(sessionKeys);
    if (!keys) return std::unexpected(keys.error());
    auto writer = ContainerWriter::create(keys->containerKey, db.StorageDir());
    if (!writer) return std::unexpected(writer.error());
    return UploadTarget{std::move(*name), std::move(*keys), std::move(*writer)};
}

// One upload stream message on its way into the container: a chunk message as it came, its
// Base64 not yet decoded, or the bytes (or the failure) of a binary chunk or of one that the JSON
// parser read.
struct UploadPiece {
    SecretText message;
    std::optional<CompactChunk> chunk;
    SecretBytes bytes;
    Status failure;
};

void discard(UploadTarget& target) {
    target.writer.abandon();
    // A finished container whose catalogue row failed is no longer the writer's to remove.
    std::error_code ignored;
    std::filesystem::remove(target.writer.path(), ignored);
}

}  // namespace

void TunnelSession::uploadFile(const Json& payload) {
    if (const auto rights = currentRights(); !rights || !rights->loggedIn) {
        audit("ACCESS_DENIED", cmd::kUploadFile);
        reply(statusMessage(status::kError));  // the client sends no stream after this
        return;
    }
    const UploadPayload request = decodeUploadPayload(payload);
    const std::string level = "level " + std::to_string(request.Level);
    // The rows name the uploader even when the account goes while the stream comes in.
    const std::string uploader = username_;
    const auto record = [&](std::string_view action, std::string_view details) {
        db_.LogAction(action, details, uploader);
    };
    // A refusal in place of "ready" ends the exchange: the client sends no stream after it.
    // The declared size only serves this first look; the stream is watched as it comes.
    const auto declared = static_cast<std::uint64_t>(std::max<std::int64_t>(request.Size, 0));
    const std::optional<UploadSlot> slot = UploadSlot::take();
    const Status admitted =
        slot ? reserve_.allows(db_.StorageDir(), declared) : fail(uploadsBusyError());
    if (!admitted) {
        record("TUNNEL_UPLOAD_FAIL", level);
        reply(errorMessage(admitted.error().message));
        return;
    }
    // After "ready" the client sends its whole stream whatever happens here; a refusal waits for
    // the stream's end message, because the client reads exactly one reply after it.
    reply(statusMessage(status::kReady));
    auto target = openTarget(db_, keys(), request.Name, request.Level);
    Status stored = receiveUpload(target ? &target->writer : nullptr);
    if (stored && !target) stored = std::unexpected(target.error());
    std::int64_t id = 0;
    if (stored) {
        auto added = catalogueUpload(target->writer, target->name, request.Level, target->keys);
        if (added)
            id = *added;
        else
            stored = std::unexpected(added.error());
    }
    // Removed before the reply: the peer may look right away.
    if (!stored && target) discard(*target);
    if (stored)
        record("TUNNEL_UPLOAD", "file " + std::to_string(id) + ", " + level);
    else
        record("TUNNEL_UPLOAD_FAIL", level);
    reply(stored ? statusMessage(status::kOk) : errorMessage(stored.error().message));
}

Result<std::int64_t> TunnelSession::catalogueUpload(ContainerWriter& writer,
                                                    const std::string& name, std::int64_t level,
                                                    const NewFileKeys& keys) {
    // The catalogue size is what was received and sealed; the declared size is not trusted.
    auto sealed = writer.finish();
    if (!sealed) return std::unexpected(sealed.error());
    if (const auto rights = currentRights(); !rights || !rights->loggedIn) {
        return fail(std::string(kAccessDenied));
    }
    return db_.AddFileRecord(name, sealed->path.filename().string(), sealed->clearSize, level,
                             keys);
}

Status TunnelSession::receiveUpload(ContainerWriter* writer) {
    // The chunks are decoded and sealed into the container on a thread of their own while the
    // next frame is read; at most a couple of them wait in between.
    Handoff<UploadPiece> pieces(kPiecesInFlight);
    Status kept;  // the first failure in stream order; the stream is still read to its end
    ReserveWatch reserve(reserve_, db_.StorageDir());
    StageThread<UploadPiece> sealer(pieces, [&] {
        while (auto piece = pieces.take()) {
            if (kept) {
                Status appended = piece->failure;
                if (appended && piece->chunk) {
                    appended = decodeCheckedBase64(piece->chunk->base64(piece->message),
                                                   piece->chunk->size, piece->bytes);
                }
                if (appended && writer) appended = reserve.received(piece->bytes.size());
                if (appended && writer) appended = writer->append(piece->bytes);
                if (!appended) {
                    kept = appended;
                    if (writer) writer->abandon();
                }
            }
            piece->failure = {};
            pieces.giveBack(std::move(*piece));
        }
    });
    for (;;) {
        UploadPiece piece = pieces.spare();
        auto frame = receiveFreshInStreamInto(piece.message, piece.bytes);
        if (!frame) {
            // Past a frame that does not open, was replayed or came back from this server, or a
            // length out of range, the stream cannot be followed any more: the session ends after
            // the error reply, and nothing of the upload is kept.
            open_ = false;
            return fail("upload stream broken: " + frame.error().message);
        }
        piece.chunk.reset();
        if (*frame == FrameStream::Received::Message) piece.chunk = compactChunk(piece.message);
        if (*frame == FrameStream::Received::Message && !piece.chunk) {
            auto message = decodeReply(piece.message);
            if (message && message->Status == status::kCancel)
                return fail(std::string(kUploadCancelled));
            if (message && message->Status == status::kEof) {
                pieces.finish();
                sealer.join();
                return kept;
            }
            const Status decoded = message ? fromBase64Into(message->Chunk, piece.bytes)
                                           : Status(std::unexpected(message.error()));
            if (!decoded) piece.failure = fail("upload stream: " + decoded.error().message);
        }
        (void)pieces.put(std::move(piece));  // only this side closes it
    }
}

}  // namespace ark
