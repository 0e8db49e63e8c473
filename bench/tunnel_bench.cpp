// Moves a 256 MiB file through the tunnel on loopback, both ways, with the client's own
// TunnelClient: over the plain channel, over TLS with sealed chunk messages (what a client of the
// documented protocol gets) and over TLS with binary chunks (what our own ends agree on), and
// compares each with the container's own sealing and opening of the same file and with an scp
// over loopback, all in the same run. The server runs in a child process, so that the resident
// memory growth of each end is measured on its own.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "bench_checks.h"
#include "core/catalogue/database.h"
#include "core/container/container.h"
#include "core/crypto/crypto.h"
#include "protocol/session_key.h"
#include "protocol/tcp_connect.h"
#include "protocol/tls_channel.h"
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
// Goals of TLS with binary chunks, each way.
constexpr double kContainerGoal = 0.5;      // x the container's own speed
constexpr double kPlainGoal = 1.5;          // x the plain channel
constexpr double kScpGoal = 4;              // x an scp over loopback
constexpr long kMemoryGoalKiB = 16 * 1024;  // resident growth of each end during a transfer

using bench::die;
using bench::need;

// Finds the line that starts with the field, colon included, and lets stol skip the padding and
// stop at the unit: "VmRSS:   5120 kB" gives 5120. A field that is absent gives -1.
long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

// User plus system time of all threads of this process. RUSAGE_SELF leaves child processes out, so
// the client's figure holds none of the server's work.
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

// Measures from its construction on. The peak belongs to the whole process, so a second watch
// restarts it for the first one too: read the memory growth of one before making the next.
struct CostWatch {
    CostWatch() : before(statusKiB("VmRSS:")), cpuBefore(cpuSeconds()) {
        // Without this the peak would still hold earlier, larger work, and the growth would be too
        // high. It runs after the member initializers, so the starting level is already taken.
        std::ofstream("/proc/self/clear_refs") << "5";  // restarts VmHWM from the current RSS
    }
    // Can be called repeatedly; the peak and the processor time keep counting from the same start.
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
    // The lines are short enough for a pipe to take in one piece, so a partial write is treated as
    // a failure and not continued.
    if (::write(fd, text.data(), text.size()) != ssize_t(text.size())) die("control pipe");
}

// Reads byte by byte so that nothing after the newline is taken from the pipe. A closed pipe gives
// an empty string, which runServer takes as its order to stop.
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
    // One line out, one line back. It blocks until the child answers, so the two processes stay in
    // step.
    Cost ask(const char* command) const {
        writeLine(commands, command);
        const std::string answer = readLine(answers);
        const auto space = answer.find(' ');
        // A child that has died closes its end, which reads as an empty answer and ends up here.
        if (space == std::string::npos) die("the server did not answer");
        // For example, "1536 0.250000" becomes a growth of 1536 KiB and 0.25 s of processor time.
        return {std::stol(answer.substr(0, space)), std::stod(answer.substr(space + 1))};
    }
};

ServerProcess startServer(const std::filesystem::path& root) {
    int toServer[2];
    int fromServer[2];
    // In each pair, index 0 is the reading end and index 1 the writing end.
    if (::pipe(toServer) != 0 || ::pipe(fromServer) != 0) die("pipe");
    const pid_t pid = ::fork();
    if (pid < 0) die("fork");
    // The child must drop its copy of toServer's writing end. If it kept it, the parent's close
    // would never show as end of file and the command loop would wait forever.
    if (pid == 0) {
        ::close(toServer[1]);
        ::close(fromServer[0]);
        // Leaves the process here, so that the child never returns into main and runs the
        // benchmark itself.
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
    // A stream stays failed after an error, so one check after the loop covers the writes before
    // it.
    if (!out) die("cannot write the test file");
}

bool sameContent(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::string blockX(1 << 20, '\0'), blockY(1 << 20, '\0');
    for (;;) {
        x.read(blockX.data(), std::streamsize(blockX.size()));
        y.read(blockY.data(), std::streamsize(blockY.size()));
        // Reads come up short only at the end of a file, so different counts mean different
        // lengths. Two zero counts mean both files ended together with no difference found.
        if (x.gcount() != y.gcount()) return false;
        if (x.gcount() == 0) return true;
        // Compares only the bytes just read; after a short last read the rest of each buffer still
        // holds the block before it.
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
    // Taken before the opening starts, so that its processor time is not counted as sealing.
    const double sealCpuSecs = sealCost.cost().cpuSecs;
    start = Clock::now();
    const CostWatch openCost;
    {
        // The inner scope closes the output before the clock is read, so flushing the last bytes
        // counts towards the opening time.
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

enum class Carriage { Plain, TlsSealed, TlsBinary };

const char* nameOf(Carriage carriage) {
    switch (carriage) {
        case Carriage::Plain:
            return "plain";
        case Carriage::TlsSealed:
            return "TLS (JSON)";
        case Carriage::TlsBinary:
            return "TLS (binary)";
    }
    return "?";
}

// Our client, or over TLS one that offers no ALPN name and so gets sealed chunk messages.
std::unique_ptr<TunnelClient> connect(Carriage carriage, const std::string& address,
                                      const std::string& keyHex) {
    if (carriage != Carriage::TlsSealed) {
        const auto channel =
            carriage == Carriage::Plain ? TunnelChannel::Plain : TunnelChannel::Tls;
        auto opened = openTunnel(address, keyHex, channel, "");
        if (!opened) die("connect: " + opened.error().message);
        return std::move(opened->client);
    }
    const int fd = need(connectTcp(address, std::chrono::seconds(5)), "connect");
    auto tls =
        TlsChannel::connect(fd, "", Clock::now() + std::chrono::seconds(5), ChunkFrames::Sealed);
    if (!tls) die("TLS: " + tls.error().message);
    return need(TunnelClient::open(std::move(*tls), need(parseTunnelKey(keyHex), "key")), "open");
}

// One upload and one download of the test file on a connection of its own.
ChannelRun runChannel(Carriage carriage, const std::string& address, const std::string& keyHex,
                      const std::filesystem::path& clear, const std::filesystem::path& downloads,
                      const ServerProcess& server) {
    const auto connected = connect(carriage, address, keyHex);
    TunnelClient& client = *connected;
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

// A port of 127.0.0.1 that nothing listens on: bound with port 0 and let go again.
std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        die("no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// scp's seconds each way (bench/scp_loopback.sh), or why it could not be measured.
struct ScpRun {
    double uploadSecs = 0;
    double downloadSecs = 0;
    std::string missing;
};

ScpRun runScp(const std::filesystem::path& clear) {
    const std::string command = std::string(ARK_SCP_SCRIPT) + " '" + clear.string() + "' " +
                                std::to_string(freePort()) + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {0, 0, "cannot run " ARK_SCP_SCRIPT};
    ScpRun run;
    std::string output;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        output += line;
        std::sscanf(line, "upload %lf", &run.uploadSecs);
        std::sscanf(line, "download %lf", &run.downloadSecs);
    }
    if (::pclose(pipe) != 0 || run.uploadSecs <= 0 || run.downloadSecs <= 0) {
        run.missing = output.empty() ? "scp_loopback.sh failed" : output;
    }
    return run;
}

const char* verdict(bool pass) {
    return pass ? "PASS" : "MISS";
}

// Processor time per MiB of the file.
double msPerMiB(double cpuSecs) {
    return cpuSecs * 1000 / (double(fileSize) / (1 << 20));
}

void report(const char* direction, Carriage carriage, const Transfer& tunnel, double containerSecs,
            double containerCpu) {
    const bool memory =
        tunnel.server.growthKiB < kMemoryGoalKiB && tunnel.client.growthKiB < kMemoryGoalKiB;
    std::printf(
        "%-8s %-12s %7.1f MiB/s  %.2fx the container  CPU %.2f ms/MiB (server %.2f + client "
        "%.2f), container %.2f ms/MiB  RSS growth server %4.1f MiB, client %4.1f MiB  %s\n",
        direction, nameOf(carriage), mibPerSecond(tunnel.secs), containerSecs / tunnel.secs,
        msPerMiB(tunnel.server.cpuSecs + tunnel.client.cpuSecs), msPerMiB(tunnel.server.cpuSecs),
        msPerMiB(tunnel.client.cpuSecs), msPerMiB(containerCpu),
        double(tunnel.server.growthKiB) / 1024, double(tunnel.client.growthKiB) / 1024,
        memory ? "(memory goal < 16 MiB: PASS)" : "(memory goal < 16 MiB: MISS)");
}

// The goals of TLS with binary chunks in one direction.
void judge(const char* direction, const Transfer& binary, const Transfer& plain,
           double containerSecs, const std::optional<double>& scpSecs, const std::string& noScp) {
    const double container = containerSecs / binary.secs;
    const double overPlain = plain.secs / binary.secs;
    std::printf(
        "%-8s TLS (binary): %.2fx the container (goal >= %.1fx) %s; %.2fx plain (goal >= "
        "%.1fx) %s; ",
        direction, container, kContainerGoal, verdict(container >= kContainerGoal), overPlain,
        kPlainGoal, verdict(overPlain >= kPlainGoal));
    if (!scpSecs) {
        std::printf("scp not measured (%s) MISS\n", noScp.c_str());
        return;
    }
    const double overScp = *scpSecs / binary.secs;
    std::printf("%.2fx scp at %.1f MiB/s (goal >= %.0fx) %s\n", overScp, mibPerSecond(*scpSecs),
                kScpGoal, verdict(overScp >= kScpGoal));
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
    const Carriage carriages[] = {Carriage::Plain, Carriage::TlsSealed, Carriage::TlsBinary};
    ChannelRun runs[std::size(carriages)];
    for (std::size_t i = 0; i < std::size(carriages); ++i) {
        runs[i] = runChannel(carriages[i], address, keyHex, clear, downloads, server);
    }
    const ScpRun scp = runScp(clear);

    std::printf(
        "tunnel_bench: %zu MiB over 127.0.0.1 through TunnelClient, server in a child process; "
        "container sealing %.1f MiB/s, opening %.1f MiB/s\n",
        fileSize >> 20, mibPerSecond(baseline.sealSecs), mibPerSecond(baseline.openSecs));
    for (std::size_t i = 0; i < std::size(carriages); ++i) {
        report("upload", carriages[i], runs[i].upload, baseline.sealSecs, baseline.sealCpuSecs);
    }
    for (std::size_t i = 0; i < std::size(carriages); ++i) {
        report("download", carriages[i], runs[i].download, baseline.openSecs, baseline.openCpuSecs);
    }
    if (scp.missing.empty()) {
        std::printf("scp      (AES-256-GCM, loopback) upload %.1f MiB/s, download %.1f MiB/s\n",
                    mibPerSecond(scp.uploadSecs), mibPerSecond(scp.downloadSecs));
    }
    const auto scpSecs = [&](double secs) {
        return scp.missing.empty() ? std::optional<double>(secs) : std::nullopt;
    };
    const ChannelRun& plain = runs[0];
    const ChannelRun& binary = runs[2];
    judge("upload", binary.upload, plain.upload, baseline.sealSecs, scpSecs(scp.uploadSecs),
          scp.missing);
    judge("download", binary.download, plain.download, baseline.openSecs, scpSecs(scp.downloadSecs),
          scp.missing);

    ::close(server.commands);
    int childStatus = 0;
    ::waitpid(server.pid, &childStatus, 0);
    std::filesystem::remove_all(root);
    return WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0 ? 0 : 1;
}
