// The tunnel server's frame reader on a real socket, fed a stream built from the input (see
// frame_script.h). Each frame that opens goes through the request decoder, as in a session.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "frame_script.h"
#include "protocol/frame.h"
#include "protocol/frame_stream.h"
#include "protocol/requests.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ark::Bytes stream = ark::fuzz::frameScript(ark::fuzz::Input(data, size));
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    std::thread peer([&] {
        (void)ark::writeAll(ends[1], stream);
        ::close(ends[1]);
    });
    {
        auto reader = ark::FrameStream::create(ends[0], ark::fuzz::sessionKey(),
                                               ark::kServerFrameLimit, ark::TunnelEnd::Server);
        if (!reader) std::abort();
        while (auto message = reader->receive()) (void)ark::decodeRequest(*message);
    }
    peer.join();
    return 0;
}
