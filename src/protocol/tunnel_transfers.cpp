// The streaming halves of TunnelClient's transfers. Each overlaps two stages on two threads,
// with at most a couple of chunks between them: a download reads the next frame while a worker
// decodes and writes the chunk before it; an upload sends one frame while a worker reads and
// seals the next block. The worker ends before the exchange returns, whatever ends it.
#include "core/container/container.h"
#include "protocol/base64.h"
#include "protocol/handoff.h"
#include "protocol/replies.h"
#include "protocol/tunnel_client.h"

namespace ark {

namespace {

constexpr std::size_t kChunksInFlight = 2;

// A download chunk on its way to the sink: the message as it came, with its Base64 not yet
// decoded, or the bytes of a binary chunk or of one that the JSON parser read.
struct DownloadPiece {
    SecretText message;
    std::optional<CompactChunk> chunk;
    SecretBytes bytes;
};

// An upload frame ready to write (a sealed chunk message or a binary chunk) and the number of
// file bytes in it.
struct UploadFrame {
    SecretBytes frame;
    std::size_t clearSize = 0;
};

}  // namespace

// Reads the file's stream to its end whatever happens to the sink, so that the next exchange
// starts at the next reply.
Status TunnelClient::receiveFile(DownloadSink& sink, const RemoteFileHeader& header,
                                 const TransferProgress& progress) {
    Status kept = sink.begin(header);
    const bool begun = kept.has_value();
    Handoff<DownloadPiece> pieces(kChunksInFlight);
    StageThread<DownloadPiece> writer(pieces, [&] {
        std::int64_t received = 0;
        while (auto piece = pieces.take()) {
            if (piece->chunk) {
                auto decoded = decodeCheckedBase64(piece->chunk->base64(piece->message),
                                                   piece->chunk->size, piece->bytes);
                if (!decoded) {
                    // Ends the reading side's waits at once, with this as the connection's error.
                    pieces.close();
                    (void)loseConnection(decoded.error());
                    return;
                }
            }
            if (kept) kept = sink.write(piece->bytes);
            received += static_cast<std::int64_t>(piece->bytes.size());
            if (kept && progress) progress(received, header.size);
            pieces.giveBack(std::move(*piece));
        }
    });
    const auto fail = [&](Error error) -> Status {
        writer.stop();
        if (begun) sink.abandon();
        return std::unexpected(std::move(error));
    };
    for (;;) {
        DownloadPiece piece = pieces.spare();
        // Even a frame that fails authentication might have been the end of the file.
        auto got = receiveChunkOrMessage(piece.message, piece.bytes);
        if (!got) return fail(got.error());
        piece.chunk.reset();
        if (*got == FrameStream::Received::Message) piece.chunk = compactChunk(piece.message);
        if (*got == FrameStream::Received::Message && !piece.chunk) {
            auto message = examineStreamMessage(piece.message, std::move(piece.bytes));
            if (!message) return fail(loseConnection(message.error()));
            switch (message->kind) {
                case StreamMessage::Kind::Chunk:
                    piece.bytes = std::move(message->bytes);
                    break;
                case StreamMessage::Kind::End:
                    pieces.finish();
                    writer.join();
                    if (kept) kept = sink.finish();
                    if (!kept && begun) sink.abandon();
                    return kept;
                case StreamMessage::Kind::Failed:
                    return fail({message->error});
            }
        }
        (void)pieces.put(std::move(piece));  // refused only once the connection is lost
    }
}

Result<Status> TunnelClient::sendBlocks(std::int64_t size, const UploadReader& reader,
                                        const TransferProgress& progress,
                                        const std::stop_token& cancel) {
    Handoff<UploadFrame> frames(kChunksInFlight);
    Status dataEnd;  // the reader's failure, none at the end of the data
    // A binary chunk is read straight into its frame; a chunk message is built from the block.
    const bool binary = stream_.chunkFrames() == ChunkFrames::Binary;
    StageThread<UploadFrame> sealer(frames, [&] {
        SecretBytes block(binary ? 0 : kChunkSize);
        for (;;) {
            UploadFrame frame = frames.spare();
            const std::span<std::uint8_t> room = binary ? binaryChunkRoom(frame.frame) : block;
            auto n = reader(room);
            if (!n) {
                dataEnd = std::unexpected(n.error());
                break;
            }
            if (*n == 0) break;
            if (*n > room.size()) {
                dataEnd = ark::fail("upload reader overran its block");
                break;
            }
            if (binary) {
                finishBinaryChunk(*n, frame.frame);
            } else if (auto built = stream_.buildChunkFrame(room.first(*n), frame.frame); !built) {
                dataEnd = built;
                break;
            }
            frame.clearSize = *n;
            if (!frames.put(std::move(frame))) return;
        }
        frames.finish();
    });
    std::int64_t sent = 0;
    for (;;) {
        if (cancel.stop_requested()) return Status(ark::fail(std::string(kUploadCancelled)));
        auto frame = frames.take();
        if (!frame) break;
        if (auto written = writeFrame(frame->frame); !written) {
            return std::unexpected(written.error());
        }
        sent += static_cast<std::int64_t>(frame->clearSize);
        if (progress) progress(sent, size);
        frames.giveBack(std::move(*frame));
    }
    sealer.join();
    return dataEnd;
}

}  // namespace ark
