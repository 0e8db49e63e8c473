#include "core/container/container.h"
#include "core/crypto/crypto.h"
#include "protocol/handoff.h"
#include "protocol/replies.h"
#include "protocol/requests.h"
#include "server/tunnel_session.h"

namespace ark {

namespace {
constexpr std::size_t kFramesInFlight = 2;
}

void TunnelSession::getFile(const Json& payload) {
    const std::int64_t id = decodeFileIdPayload(payload).ID;
    const std::string details = "file " + std::to_string(id);
    const auto rights = currentRights();
    if (!rights || !rights->loggedIn) {
        audit("ACCESS_DENIED", std::string(cmd::kGetFile) + " " + details);
        reply(errorMessage(kAccessDenied));
        return;
    }
    auto found = db_.FindFile(id);
    if (!found || !found->has_value()) {
        audit("TUNNEL_DOWNLOAD_FAIL", details + (found ? ": not found" : ""));
        reply(errorMessage(found ? std::string(kNotFound) : found.error().message));
        return;
    }
    const StoredFile& file = **found;
    if (file.MinAccessLevel > rights->level) {
        audit("ACCESS_DENIED", std::string(cmd::kGetFile) + " " + details);
        reply(errorMessage(kAccessDenied));
        return;
    }
    auto fileKeys = keys().keysFor(file.seal);
    if (!fileKeys) {
        audit("TUNNEL_DOWNLOAD_FAIL", details + ": " + fileKeys.error().message);
        reply(errorMessage(fileKeys.error().message));
        return;
    }
    auto name = aesGcmDecrypt(fileKeys->nameKey, file.SealedName);
    reply(fileHeader(name ? std::string(name->begin(), name->end()) : "", file.FileSize));
    // A stream that cannot be completed ends with an error in place of "eof", so that the peer
    // never takes a damaged or short file for a good one.
    auto sent = streamContainer(file, fileKeys->containerKey);
    audit(sent ? "TUNNEL_DOWNLOAD" : "TUNNEL_DOWNLOAD_FAIL", details);
    reply(sent ? statusMessage(status::kEof) : errorMessage(sent.error().message));
}

Status TunnelSession::streamContainer(const StoredFile& file,
                                      std::span<const std::uint8_t> containerKey) {
    auto path = containerPath(file.StoredName);
    if (!path) return std::unexpected(path.error());
    // The next chunk is read, opened and put into its frame while the one before is on the
    // wire; at most a couple of frames wait in between.
    Handoff<SecretBytes> frames(kFramesInFlight);
    std::int64_t total = 0;
    Status opened;
    StageThread<SecretBytes> reader(frames, [&] {
        opened = DecryptFileStream(
            containerKey, *path, [&](std::span<const std::uint8_t> clear) -> Status {
                total += static_cast<std::int64_t>(clear.size());
                SecretBytes frame = frames.spare();
                if (auto built = stream_.buildChunkFrame(clear, frame); !built) return built;
                if (!frames.put(std::move(frame))) return fail("download stopped");
                return {};
            });
        frames.finish();
    });
    while (auto frame = frames.take()) {
        if (auto sent = stream_.writeFrame(*frame); !sent) return sent;  // stops the reader
        frames.giveBack(std::move(*frame));
    }
    reader.join();
    if (!opened) return opened;
    // A container cut at a chunk boundary reads as a shorter good one; only the catalogue size
    // tells. More bytes than that are sent whole: every chunk has proved itself genuine, and
    // vaults made elsewhere may hold such sizes.
    if (total < file.FileSize) {
        return fail("container holds " + std::to_string(total) + " bytes, catalogue says " +
                    std::to_string(file.FileSize));
    }
    return {};
}

}  // namespace ark
