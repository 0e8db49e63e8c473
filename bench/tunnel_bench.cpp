// Moves a 256 MiB file through the tunnel on loopback, both ways, and compares the speed with
// the container's own sealing and opening of the same file in the same run. Also watches the
// process's resident memory during each transfer (server and client run in this process).
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/container.h"
#include "core/crypto.h"
#include "core/database.h"
#include "protocol/base64.h"
#include "protocol/frame.h"
#include "protocol/frame_stream.h"
#include "protocol/replies.h"
#include "protocol/requests.h"
#include "protocol/session_key.h"
#include "protocol/tcp_connect.h"
#include "server/console_log.h"
#include "server/services.h"
#include "server/tunnel_listener.h"
#include "server/tunnel_server.h"

namespace {

using namespace ark;
using Clock = std::chrono::steady_clock;

std::size_t fileSize = 256u << 20;  // the first argument, in MiB, makes it smaller for quick runs
constexpr double kSpeedGoal = 0.5;  // tunnel / container
constexpr long kMemoryGoalKiB = 16 * 1024;  // resident growth during a transfer

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "tunnel_bench: %s\n", what.c_str());
    std::exit(1);
}

template <class T>
T need(Result<T> result, const char* what) {
    if (!result) die(std::string(what) + ": " + result.error().message);
    return std::move(*result);
}

void need(const Status& status, const char* what) {
    if (!status) die(std::string(what) + ": " + status.error().message);
}

long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

// Resident memory growth of a piece of work: the peak during it over the level before it.
struct MemoryWatch {
    MemoryWatch() : before(statusKiB("VmRSS:")) {
        std::ofstream("/proc/self/clear_refs") << "5";  // restarts VmHWM from the current RSS
    }
    long growthKiB() const { return statusKiB("VmHWM:") - before; }
    long before;
};

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double mibPerSecond(double secs) {
    return double(fileSize) / (1 << 20) / secs;
}

void writeTestFile(const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary);
    Bytes block(1 << 20);
    for (std::size_t written = 0; written < fileSize; written += block.size()) {
        GenerateRandomBytes(block);
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size()));
    }
    if (!out) die("cannot write the test file");
}

Result<std::string> roundTrip(FrameStream& stream, std::string_view request) {
    if (auto sent = stream.send(request); !sent) return std::unexpected(sent.error());
    return stream.receive();
}

void expectStatus(Result<std::string> reply, std::string_view status, const char* what) {
    const std::string text = need(std::move(reply), what);
    auto decoded = decodeReply(text);
    if (!decoded || decoded->Status != status) die(std::string(what) + ": " + text);
}

// Returns when the server has answered; streamSecs is the time until "eof" was sent, which
// leaves out the server's finishing and its catalogue commit.
void upload(FrameStream& stream, const std::filesystem::path& clear, double& streamSecs) {
    const auto start = Clock::now();
    expectStatus(roundTrip(stream, uploadFileRequest("bench.bin", fileSize, 1)), status::kReady,
                 "upload request");
    std::ifstream in(clear, std::ios::binary);
    Bytes block(kChunkSize);
    while (in) {
        in.read(reinterpret_cast<char*>(block.data()), std::streamsize(block.size()));
        const auto n = static_cast<std::size_t>(in.gcount());
        if (n > 0) need(stream.send(chunkMessage(std::span(block).first(n))), "send chunk");
    }
    need(stream.send(statusMessage(status::kEof)), "send eof");
    streamSecs = seconds(start);
    expectStatus(stream.receive(), status::kOk, "upload result");
}

void download(FrameStream& stream, std::int64_t id, const std::filesystem::path& out) {
    expectStatus(roundTrip(stream, getFileRequest(id)), status::kOk, "download header");
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    for (;;) {
        auto message = need(decodeReply(need(stream.receive(), "receive chunk")), "decode chunk");
        if (message.Status == status::kEof) break;
        if (!message.Status.empty()) die("download ended with: " + message.Error);
        const Bytes bytes = need(fromBase64(message.Chunk), "chunk Base64");
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    if (!file) die("cannot write the downloaded file");
}

bool sameContent(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::string blockX(1 << 20, '\0'), blockY(1 << 20, '\0');
    for (;;) {
        x.read(blockX.data(), std::streamsize(blockX.size()));
        y.read(blockY.data(), std::streamsize(blockY.size()));
        if (x.gcount() != y.gcount()) return false;
        if (x.gcount() == 0) return true;
        if (blockX.compare(0, std::size_t(x.gcount()), blockY, 0, std::size_t(y.gcount())) != 0) {
            return false;
        }
    }
}

void report(const char* direction, double tunnelSecs, double containerSecs, long growthKiB) {
    const double ratio = containerSecs / tunnelSecs;
    const bool pass = ratio >= kSpeedGoal && growthKiB < kMemoryGoalKiB;
    std::printf(
        "%-8s tunnel %7.1f MiB/s  container %7.1f MiB/s  ratio %.2fx (goal >= %.1fx)  "
        "RSS growth %6.1f MiB (goal < 16)  %s\n",
        direction, mibPerSecond(tunnelSecs), mibPerSecond(containerSecs), ratio, kSpeedGoal,
        double(growthKiB) / 1024, pass ? "PASS" : "MISS");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) fileSize = std::size_t(std::stoul(argv[1])) << 20;
    char pattern[] = "/tmp/tunnel-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) die("cannot make a temp folder");
    const std::filesystem::path root = pattern;
    const auto clear = root / "clear.bin";
    const auto returned = root / "returned.bin";
    writeTestFile(clear);

    auto db = need(InitDB(root), "InitDB");
    auto masterKey = std::make_shared<const SecretBytes>(GenerateSecretBytes(kKeySize));
    need(db->AddUser("bench", "bench", "admin", 10, *masterKey), "AddUser");

    // The container's own speed on the same file.
    auto start = Clock::now();
    const auto container =
        need(EncryptFileStream(*masterKey, clear, db->StorageDir()), "EncryptFileStream").path;
    const double sealSecs = seconds(start);
    start = Clock::now();
    {
        std::ofstream out(returned, std::ios::binary | std::ios::trunc);
        need(DecryptFileStream(*masterKey, container,
                               [&](std::span<const std::uint8_t> chunk) -> Status {
                                   out.write(reinterpret_cast<const char*>(chunk.data()),
                                             std::streamsize(chunk.size()));
                                   if (!out) return fail("write failed");
                                   return {};
                               }),
             "DecryptFileStream");
    }
    const double openSecs = seconds(start);
    need(SecureDeleteFile(container), "SecureDeleteFile");

    // The tunnel, on loopback.
    const auto log = resetOstrelLog();
    std::thread tunnel([&] { startSecureTunnel(*db, masterKey, 0); });
    while (!tcpListener.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string text = log->text();
    const auto title = text.find("TCP TUNNEL KEY (COPY THIS):\n");
    const SecretBytes sessionKey = need(parseSessionKey(text.substr(title + 28, 64)), "key");
    const int fd = need(connectTcp("127.0.0.1:" + std::to_string(tcpListener.load()->port()),
                                   std::chrono::seconds(5)),
                        "connect");
    FrameStream stream = need(FrameStream::create(fd, sessionKey, kClientFrameLimit), "stream");
    expectStatus(roundTrip(stream, loginRequest("bench", "bench")), status::kOk, "login");

    MemoryWatch uploadMemory;
    start = Clock::now();
    double uploadStreamSecs = 0;
    upload(stream, clear, uploadStreamSecs);
    const double uploadSecs = seconds(start);
    const long uploadGrowth = uploadMemory.growthKiB();

    const auto files =
        need(decodeFileList(need(roundTrip(stream, listFilesRequest()), "list")), "decode list");
    if (files.size() != 1 || files[0].FileSize != std::int64_t(fileSize)) die("bad catalogue");

    MemoryWatch downloadMemory;
    start = Clock::now();
    download(stream, files[0].ID, returned);
    const double downloadSecs = seconds(start);
    const long downloadGrowth = downloadMemory.growthKiB();
    if (!sameContent(clear, returned)) die("the downloaded file differs from the uploaded one");

    std::printf("tunnel_bench: %zu MiB over 127.0.0.1, server and client in one process\n",
                fileSize >> 20);
    report("upload", uploadSecs, sealSecs, uploadGrowth);
    std::printf("         (until \"eof\" was sent: %.1f MiB/s, ratio %.2fx)\n",
                mibPerSecond(uploadStreamSecs), sealSecs / uploadStreamSecs);
    report("download", downloadSecs, openSecs, downloadGrowth);

    ::shutdown(stream.fd(), SHUT_WR);
    while (stream.receive()) {
    }
    tcpListener.load()->close();
    tunnel.join();
    std::filesystem::remove_all(root);
    return 0;
}
