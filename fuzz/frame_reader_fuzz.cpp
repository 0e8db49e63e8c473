// The tunnel's frame reader on a real socket, fed a stream built from the input: raw bytes,
// frames sealed with the session key (which get past the tag check) and sealed frames with one
// bit flipped. Each frame that opens goes through the request decoder, as in a session.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "fuzz_input.h"
#include "protocol/frame.h"
#include "protocol/frame_stream.h"
#include "protocol/requests.h"

namespace {

const ark::SecretBytes kSessionKey(ark::kKeySize, 0x5a);

ark::Bytes streamFrom(ark::fuzz::Input input) {
    auto gcm = ark::AesGcm::create(kSessionKey);
    if (!gcm) std::abort();
    ark::Bytes stream;
    while (!input.empty()) {
        const std::uint8_t kind = input.byte() % 3;
        const auto part = input.part();
        if (kind == 0) {
            stream.insert(stream.end(), part.begin(), part.end());
            continue;
        }
        auto frame = ark::sealFrame(
            *gcm, std::string_view(reinterpret_cast<const char*>(part.data()), part.size()));
        if (!frame) std::abort();
        if (kind == 2) (*frame)[part.size() % frame->size()] ^= 0x01;
        stream.insert(stream.end(), frame->begin(), frame->end());
    }
    return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ark::Bytes stream = streamFrom(ark::fuzz::Input(data, size));
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    std::thread peer([&] {
        (void)ark::writeAll(ends[1], stream);
        ::close(ends[1]);
    });
    {
        auto reader = ark::FrameStream::create(ends[0], kSessionKey, ark::kServerFrameLimit);
        if (!reader) std::abort();
        while (auto message = reader->receive()) (void)ark::decodeRequest(*message);
    }
    peer.join();
    return 0;
}
