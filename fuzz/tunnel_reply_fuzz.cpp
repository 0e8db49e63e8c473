// The client's reply reader: a TunnelClient on a real socket whose server end plays a stream of
// replies built from the input (see frame_script.h), through every exchange in turn, the two
// transfers included. A download is written to a folder under the name the "server" chose, and
// must land in that folder whatever the name.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "frame_script.h"
#include "protocol/frame_stream.h"
#include "protocol/tunnel_client.h"

namespace {

const std::filesystem::path& downloads() {
    // Never destroyed: the exit handler that removes the folder still needs its name.
    static const auto* dir = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "arkwell-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(downloads(), ignored);
        });
        return new std::filesystem::path(pattern);
    }();
    return *dir;
}

// Plays the script and ends its side, then reads what the client sends until it hangs up.
void playServer(int fd, const ark::Bytes& script) {
    (void)ark::writeAll(fd, script);
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    while (::read(fd, sink, sizeof sink) > 0) {
    }
    ::close(fd);
}

void runEveryExchange(ark::TunnelClient& client) {
    (void)client.login("admin", "pw");
    (void)client.listFiles();
    (void)client.listUsers();
    (void)client.deleteFile(1);
    (void)client.addUser("u", "p", "viewer", 5);
    (void)client.updateUser("u", "admin", 10);
    (void)client.resetPassword("u", "q");
    (void)client.deleteUser("u");

    const std::string content(70000, 'u');
    std::size_t sent = 0;
    (void)client.upload("a.txt", std::int64_t(content.size()), 5,
                        [&](std::span<std::uint8_t> out) -> ark::Result<std::size_t> {
                            const std::size_t n = std::min(out.size(), content.size() - sent);
                            std::copy_n(content.data() + sent, n, out.data());
                            sent += n;
                            return n;
                        });

    auto written = ark::downloadToFolder(client, 1, downloads());
    if (written) {
        if (written->parent_path() != downloads()) std::abort();
        std::filesystem::remove(*written);
    }
    // A failed download leaves nothing behind, not even its temporary file.
    if (!std::filesystem::is_empty(downloads())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ark::Bytes script = ark::fuzz::frameScript(ark::fuzz::Input(data, size));
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    std::thread server(playServer, ends[1], std::cref(script));
    {
        ark::TunnelSettings settings;
        settings.replyTimeout = std::chrono::seconds(5);
        auto client = ark::TunnelClient::open(ends[0], ark::fuzz::sessionKey(), settings);
        if (!client) std::abort();
        runEveryExchange(**client);
    }
    server.join();
    return 0;
}
