// The tunnel server's frame reader on a real socket, fed a stream built from the input (see
// frame_script.h). Each frame that opens goes through the request decoder, as in a session. The
// same stream is read again as an upload stream on a connection that agreed on binary chunks.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>
#include <thread>

#include "frame_script.h"
#include "protocol/frame.h"
#include "protocol/frame_stream.h"
#include "protocol/requests.h"
#include "protocol/socket_channel.h"

namespace {

// The bare socket with the agreement a TLS session can make, so that binary chunks are read.
class BinaryChunkSocket final : public ark::ByteChannel {
  public:
    explicit BinaryChunkSocket(int fd) : socket_(fd) {}
    ark::Result<std::size_t> readSome(std::span<std::uint8_t> out,
                                      ark::ReadDeadline deadline) override {
        return socket_.readSome(out, deadline);
    }
    ark::Status writeAll(std::span<const std::uint8_t> data) override {
        return socket_.writeAll(data);
    }
    int fd() const override { return socket_.fd(); }
    ark::ChunkFrames chunkFrames() const override { return ark::ChunkFrames::Binary; }

  private:
    ark::SocketChannel socket_;
};

// Feeds stream to a reader on one end of a socket pair, which read() drains.
template <class Read>
void feed(const ark::Bytes& stream, Read read) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    std::thread peer([&] {
        (void)ark::writeAll(ends[1], stream);
        ::close(ends[1]);
    });
    read(ends[0]);
    peer.join();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ark::Bytes stream = ark::fuzz::frameScript(ark::fuzz::Input(data, size));
    feed(stream, [](int fd) {
        auto reader = ark::FrameStream::create(fd, ark::fuzz::sessionKey(), ark::kServerFrameLimit,
                                               ark::TunnelEnd::Server);
        if (!reader) std::abort();
        while (auto message = reader->receive()) (void)ark::decodeRequest(*message);
    });
    feed(stream, [](int fd) {
        auto reader = ark::FrameStream::create(std::make_unique<BinaryChunkSocket>(fd),
                                               ark::fuzz::sessionKey(), ark::kServerFrameLimit,
                                               ark::TunnelEnd::Server);
        if (!reader) std::abort();
        ark::SecretText message;
        ark::SecretBytes chunk;
        while (reader->receiveInStreamInto(message, chunk)) {
            if (chunk.size() > ark::kChunkSize) std::abort();
        }
    });
    return 0;
}
