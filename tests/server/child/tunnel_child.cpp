// A tunnel server in a process of its own, for tests that change process-wide limits:
//
//   tunnel_child <vault folder> <master key hex> <open-file limit>
//
// Sets both open-file limits to the given number (so raising the soft one gains nothing), then
// does what arkwell does at start, serves the tunnel on a free port of every interface and
// mirrors the console log on standard output, the line "PORT <n>" added once it listens. Ends
// when standard input closes.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "core/catalogue/database.h"
#include "poll_until.h"
#include "protocol/session_key.h"
#include "server/console_log.h"
#include "server/services.h"
#include "server/tunnel_listener.h"
#include "server/tunnel_server.h"

namespace {

void print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: tunnel_child <vault folder> <master key hex> <limit>\n");
        return 2;
    }
    const rlimit limit{std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[3], nullptr, 10)};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
    ark::raiseOpenFileLimit();

    auto db = ark::InitDB(argv[1]);
    auto key = ark::parseSessionKey(argv[2]);  // 64 hex digits, as a session key is
    if (!db || !key) return 4;
    auto keys = ark::MasterKeyOnly(std::move(*key));

    ark::resetOstrelLog()->subscribe(print);
    std::thread([&] { ark::startSecureTunnel(**db, keys, 0); }).detach();
    // The parent reports the log, which goes to the output, when no port follows it.
    if (!ark::testing::pollUntil([] { return ark::tcpListener.load() != nullptr; })) {
        ark::logMsg("the tunnel is not listening");
        std::_Exit(5);
    }
    ark::logMsg("PORT " + std::to_string(ark::tcpListener.load()->port()));

    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    std::fflush(stdout);
    std::_Exit(0);  // sessions may still be running
}
