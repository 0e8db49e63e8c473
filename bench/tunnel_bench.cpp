// Moves a 256 MiB file through the tunnel on loopback, both ways, with the client's own
// TunnelClient, over the plain channel and over TLS, and compares the speed with the container's
// own sealing and opening of the same file in the same run, and TLS with plain. The server runs
// in a child process, so that the resident memory growth of each end is measured on its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bench_checks.h"
#include "core/catalogue/database.h"
#include "core/container/container.h"
#include "core/crypto/crypto.h"
#include "protocol/session_key.h"
#include "protocol/tunnel_client.h"
#include "protocol/tunnel_connect.h"
#include "server/certificate.h"
#include "server/console_log.h"
#include "server/services.h"
#include "server/tunnel_listener.h"
#include "server/tunnel_server.h"

namespace {

using namespace ark;
using Clock = std::chrono::steady_clock;

std::size_t fileSize = 256u << 20;  // the first argument, in MiB, makes it smaller for quick runs
constexpr double kSpeedGoal = 0.4;  // tunnel / container
constexpr double kTlsGoal = 0.85;   // TLS / plain
constexpr long kMemoryGoalKiB = 16 * 1024;  // resident growth of each end during a transfer

using bench::die;
using bench::need;

long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// What one end spends on a piece of work: resident memory growth (the peak during it over the
// level before it) and processor time, which a busy machine does not inflate as it does the
// wall clock.
struct Cost {
    long growthKiB = 0;
    double cpuSecs = 0;
};

struct CostWatch {
    CostWatch() : before(statusKiB("VmRSS:")), cpuBefore(cpuSeconds()) {
        std::ofstream("/proc/self/clear_refs") << "5";  // restarts VmHWM from the current RSS
    }
    Cost cost() const { return {statusKiB("VmHWM:") - before, cpuSeconds() - cpuBefore}; }
    long before;
    double cpuBefore;
};

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double mibPerSecond(double secs) {
    return double(fileSize) / (1 << 20) / secs;
}

// One line each way between the two processes.
void writeLine(int fd, const std::string& line) {
    const std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) != ssize_t(text.size())) die("control pipe");
}

std::string readLine(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// The child: a vault with one administrator, its certificate pair, and the tunnel on a free port.
// Reports
// "port key", then answers "mark" (start watching) and "cost" with its Cost since the mark,
// until the pipe closes.
int runServer(const std::filesystem::path& root, int commands, int answers) {
    std::filesystem::create_directories(root);
    auto db = need(InitDB(root), "InitDB");
    const auto keys = MasterKeyOnly(GenerateSecretBytes(kKeySize));
    need(db->AddUser("bench", "bench", "admin", 10, *keys), "AddUser");
    const auto log = resetOstrelLog();
    ensureCert(root);
    std::thread tunnel([&] { startSecureTunnel(*db, keys, 0, {.certDir = root}); });
    while (!tcpListener.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string text = log->text();
    const auto title = text.find("TCP TUNNEL KEY (COPY THIS):\n");
    writeLine(answers,
              std::to_string(tcpListener.load()->port()) + " " + text.substr(title + 28, 64));
    std::unique_ptr<CostWatch> watch;
    for (std::string command = readLine(commands); !command.empty(); command = readLine(commands)) {
        if (command == "mark") watch = std::make_unique<CostWatch>();
        const Cost cost = watch ? watch->cost() : Cost{};
        writeLine(answers, std::to_string(cost.growthKiB) + " " + std::to_string(cost.cpuSecs));
    }
    tcpListener.load()->close();
    tunnel.join();
    return 0;
}

struct ServerProcess {
    pid_t pid;
    int commands;
    int answers;
    Cost ask(const char* command) const {
        writeLine(commands, command);
        const std::string answer = readLine(answers);
        const auto space = answer.find(' ');
        if (space == std::string::npos) die("the server did not answer");
        return {std::stol(answer.substr(0, space)), std::stod(answer.substr(space + 1))};
    }
};

ServerProcess startServer(const std::filesystem::path& root) {
    int toServer[2];
    int fromServer[2];
    if (::pipe(toServer) != 0 || ::pipe(fromServer) != 0) die("pipe");
    const pid_t pid = ::fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        ::close(toServer[1]);
        ::close(fromServer[0]);
        std::exit(runServer(root, toServer[0], fromServer[1]));
    }
    ::close(toServer[0]);
    ::close(fromServer[1]);
    return {pid, toServer[1], fromServer[0]};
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

struct Baseline {
    double sealSecs;
    double openSecs;
    double sealCpuSecs;
    double openCpuSecs;
};

// The container's own speed on the same file, into the same kind of folder.
Baseline measureContainer(const std::filesystem::path& clear, const std::filesystem::path& root) {
    const SecretBytes key = GenerateSecretBytes(kKeySize);
    const auto opened = root / "baseline.out";
    auto start = Clock::now();
    const CostWatch sealCost;
    const auto container = need(EncryptFileStream(key, clear, root), "EncryptFileStream").path;
    const double sealSecs = seconds(start);
    const double sealCpuSecs = sealCost.cost().cpuSecs;
    start = Clock::now();
    const CostWatch openCost;
    {
        std::ofstream out(opened, std::ios::binary | std::ios::trunc);
        need(DecryptFileStream(key, container,
                               [&](std::span<const std::uint8_t> chunk) -> Status {
                                   out.write(reinterpret_cast<const char*>(chunk.data()),
                                             std::streamsize(chunk.size()));
                                   if (!out) return fail("write failed");
                                   return {};
                               }),
             "DecryptFileStream");
    }
    const double openSecs = seconds(start);
    const double openCpuSecs = openCost.cost().cpuSecs;
    std::filesystem::remove(container);
    std::filesystem::remove(opened);
    return {sealSecs, openSecs, sealCpuSecs, openCpuSecs};
}

struct Transfer {
    double secs;
    Cost server;
    Cost client;
};

struct ChannelRun {
    Transfer upload;
    Transfer download;
};

// One upload and one download of the test file on a connection of its own.
ChannelRun runChannel(TunnelChannel channel, const std::string& address, const std::string& keyHex,
                      const std::filesystem::path& clear, const std::filesystem::path& downloads,
                      const ServerProcess& server) {
    auto opened = openTunnel(address, keyHex, channel, "");
    if (!opened) die("connect: " + opened.error().message);
    TunnelClient& client = *opened->client;
    need(client.login("bench", "bench"), "login");

    ChannelRun run{};
    server.ask("mark");
    const CostWatch uploadWatch;
    auto start = Clock::now();
    need(client.uploadFile(clear, 1), "upload");
    run.upload.secs = seconds(start);
    run.upload.client = uploadWatch.cost();
    run.upload.server = server.ask("cost");

    const auto files = need(client.listFiles(), "list");  // newest first
    if (files.empty() || files[0].FileSize != std::int64_t(fileSize)) die("bad catalogue");

    server.ask("mark");
    const CostWatch downloadWatch;
    start = Clock::now();
    const auto returned = need(downloadToFolder(client, files[0].ID, downloads), "download");
    run.download.secs = seconds(start);
    run.download.client = downloadWatch.cost();
    run.download.server = server.ask("cost");
    if (!sameContent(clear, returned)) die("the downloaded file differs from the uploaded one");
    std::filesystem::remove(returned);
    client.hangUp();
    return run;
}

void report(const char* direction, const char* channel, const Transfer& tunnel,
            double containerSecs, double containerCpu) {
    const double ratio = containerSecs / tunnel.secs;
    const bool pass = ratio >= kSpeedGoal && tunnel.server.growthKiB < kMemoryGoalKiB &&
                      tunnel.client.growthKiB < kMemoryGoalKiB;
    std::printf(
        "%-8s %-5s tunnel %7.1f MiB/s  container %7.1f MiB/s  ratio %.2fx (goal >= %.1fx)  "
        "RSS growth server %5.1f MiB, client %5.1f MiB (goal < 16 each)  %s\n",
        direction, channel, mibPerSecond(tunnel.secs), mibPerSecond(containerSecs), ratio,
        kSpeedGoal, double(tunnel.server.growthKiB) / 1024, double(tunnel.client.growthKiB) / 1024,
        pass ? "PASS" : "MISS");
    std::printf(
        "               CPU time: server %.2f s + client %.2f s, container %.2f s (ratio %.2fx)\n",
        tunnel.server.cpuSecs, tunnel.client.cpuSecs, containerCpu,
        containerCpu / (tunnel.server.cpuSecs + tunnel.client.cpuSecs));
}

void compare(const char* direction, const Transfer& plain, const Transfer& tls) {
    const double ratio = plain.secs / tls.secs;
    const double cpuPlain = plain.server.cpuSecs + plain.client.cpuSecs;
    const double cpuTls = tls.server.cpuSecs + tls.client.cpuSecs;
    std::printf(
        "%-8s plain %7.1f MiB/s  TLS %7.1f MiB/s  TLS/plain %.2fx (goal: TLS at least %.2f x "
        "plain)  %s   CPU time plain %.2f s, TLS %.2f s\n",
        direction, mibPerSecond(plain.secs), mibPerSecond(tls.secs), ratio, kTlsGoal,
        ratio >= kTlsGoal ? "PASS" : "MISS", cpuPlain, cpuTls);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) fileSize = std::size_t(std::stoul(argv[1])) << 20;
    char pattern[] = "/tmp/tunnel-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) die("cannot make a temp folder");
    const std::filesystem::path root = pattern;
    const auto clear = root / "clear.bin";
    const auto downloads = root / "downloads";
    std::filesystem::create_directories(downloads);
    writeTestFile(clear);

    // Forked before any thread of this process exists.
    const ServerProcess server = startServer(root / "vault");
    const std::string hello = readLine(server.answers);
    const auto space = hello.find(' ');
    if (space == std::string::npos) die("the server did not start");
    const std::string address = "127.0.0.1:" + hello.substr(0, space);
    const std::string keyHex = hello.substr(space + 1);

    const Baseline baseline = measureContainer(clear, root);
    const ChannelRun plain =
        runChannel(TunnelChannel::Plain, address, keyHex, clear, downloads, server);
    const ChannelRun tls =
        runChannel(TunnelChannel::Tls, address, keyHex, clear, downloads, server);

    std::printf(
        "tunnel_bench: %zu MiB over 127.0.0.1 through TunnelClient, server in a child "
        "process\n",
        fileSize >> 20);
    report("upload", "plain", plain.upload, baseline.sealSecs, baseline.sealCpuSecs);
    report("upload", "TLS", tls.upload, baseline.sealSecs, baseline.sealCpuSecs);
    report("download", "plain", plain.download, baseline.openSecs, baseline.openCpuSecs);
    report("download", "TLS", tls.download, baseline.openSecs, baseline.openCpuSecs);
    compare("upload", plain.upload, tls.upload);
    compare("download", plain.download, tls.download);

    ::close(server.commands);
    int childStatus = 0;
    ::waitpid(server.pid, &childStatus, 0);
    std::filesystem::remove_all(root);
    return WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0 ? 0 : 1;
}
