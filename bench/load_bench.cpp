// Many clients at once against the real headless server (arkwell --headless in a child process,
// on loopback): 200 concurrent tunnel sessions that log in, list and download a 1 MiB file, and
// 100 concurrent HTTPS catalogue requests with valid credentials plus 100 with wrong ones. Each
// figure is set beside a baseline measured in the same run on the same vault: the same number
// of bare Authenticate calls on 4 threads (every session and request costs one Argon2id
// derivation). Reports failures (goal 0) and the server's peak resident memory (goal < 600 MiB).
// Then one client polls the catalogue with valid credentials on one connection: its first request
// verifies them (one derivation), the repeated ones are answered from verified credentials kept in
// memory (goal: their median at least 50 x faster than the first request).
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench_checks.h"
#include "bench_timing.h"
#include "core/catalogue/database.h"
#include "core/crypto/crypto.h"
#include "core/files/file_import.h"
#include "protocol/tunnel_client.h"

namespace {

using namespace ark;

int sessions = 200;      // the first argument makes it smaller for quick runs
int requestsEach = 100;  // valid and wrong credentials each: half the sessions
constexpr int kBaselineThreads = 4;
constexpr long kMemoryGoalMiB = 600;
constexpr int kPolls = 100;
constexpr double kPollGoal = 50;
constexpr auto kStartLimit = std::chrono::seconds(60);
// How long a client waits for one reply. Every session and request waits its turn for one of the
// server's few Argon2id slots, so on a busy machine the last ones wait long.
constexpr auto kClientPatience = std::chrono::seconds(600);

using bench::die;
using bench::need;

// The vault: the administrator, the user the clients log in as and one 1 MiB file.
struct Vault {
    std::filesystem::path dir;
    std::filesystem::path megakey;
};

Vault makeVault(const std::filesystem::path& root) {
    Vault vault{root / "vault", root / "megakey.bin"};
    auto db = need(InitDB(vault.dir), "InitDB");
    const auto megakey = need(db->SetupFirstAdminWithMegakey("admin", "admin-pass"), "setup");
    std::ofstream(vault.megakey, std::ios::binary)
        .write(reinterpret_cast<const char*>(megakey.data()), std::streamsize(megakey.size()));
    const auto keys = need(db->RecoverWithMegakey(megakey), "RecoverWithMegakey");
    need(db->AddUser("loader", "load-pass", "viewer", 10, *keys), "AddUser");
    need(db->AddUser("poller", "poll-pass", "viewer", 10, *keys), "AddUser");
    const auto clear = root / "one_mib.bin";
    std::ofstream(clear, std::ios::binary) << std::string(1 << 20, 'L');
    need(ImportFile(*db, *keys, clear, 1), "ImportFile");
    return vault;
}

// arkwell --headless in the vault's folder, its standard output on a pipe.
struct Server {
    pid_t pid = -1;
    int output = -1;
    int tunnelPort = 0;
    int httpsPort = 0;
    std::string keyHex;

    long peakResidentKiB() const {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
        }
        return -1;
    }
    [[nodiscard]] bool stop() const {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

// A port that was free a moment ago: the tunnel logs no port of its own, so it cannot take 0.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        die("no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

Server startServer(const Vault& vault) {
    Server server;
    server.tunnelPort = freePort();
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) die("pipe");
    server.pid = ::fork();
    if (server.pid < 0) die("fork");
    if (server.pid == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        if (::chdir(vault.dir.c_str()) != 0) std::_Exit(127);
        const std::string tcp = std::to_string(server.tunnelPort);
        ::execl(ARKWELL_BINARY, ARKWELL_BINARY, "--headless", "--megakey", vault.megakey.c_str(),
                "--http", "0", "--tcp", tcp.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ::close(pipeEnds[1]);
    server.output = pipeEnds[0];

    // The key block and the HTTPS port, in whichever order they are logged.
    static const std::regex key("TCP TUNNEL KEY \\(COPY THIS\\):\\n([0-9a-f]{64})\\n");
    static const std::regex https("HTTPS Listening on :(\\d+)\\n");
    std::string out;
    std::smatch keyMatch, httpsMatch;
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (!std::regex_search(out, keyMatch, key) || !std::regex_search(out, httpsMatch, https)) {
        char buffer[4096];
        const ssize_t n = ::read(server.output, buffer, sizeof buffer);
        if (n <= 0 || std::chrono::steady_clock::now() > deadline)
            die("the server did not start:\n" + out);
        out.append(buffer, std::size_t(n));
    }
    server.keyHex = keyMatch[1];
    server.httpsPort = std::stoi(httpsMatch[1]);
    return server;
}

// Runs task(i) for i in [0, count) on threads threads at once; returns the seconds taken.
double runConcurrently(int count, int threads, const std::function<void(int)>& task) {
    return bench::secondsOf([&] {
        std::atomic<int> next{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                for (int i = next++; i < count; i = next++) task(i);
            });
        }
        for (auto& worker : workers) worker.join();
    });
}

// One remote session: connect, log in, list, download the file, hang up. The error, if any.
std::optional<std::string> tunnelSession(const Server& server,
                                         const std::filesystem::path& folder) {
    TunnelSettings settings;
    settings.replyTimeout = kClientPatience;  // logins queue for the server's Argon2id slots
    auto client =
        connectTunnel("127.0.0.1:" + std::to_string(server.tunnelPort), server.keyHex, settings);
    if (!client) return "connect: " + client.error().message;
    const auto failure = [&]() -> std::optional<std::string> {
        if (auto role = (*client)->login("loader", "load-pass"); !role) {
            return "login: " + role.error().message;
        }
        const auto files = (*client)->listFiles();
        if (!files) return "list: " + files.error().message;
        if (files->size() != 1) return "list: " + std::to_string(files->size()) + " entries";
        std::filesystem::create_directories(folder);
        const auto written = downloadToFolder(**client, files->front().ID, folder);
        if (!written) return "download: " + written.error().message;
        if (std::filesystem::file_size(*written) != (1u << 20)) return "download: wrong size";
        return std::nullopt;
    }();
    (*client)->hangUp();
    return failure;
}

// One catalogue request: valid credentials must get 200, wrong ones 401. The error, if any.
std::optional<std::string> httpsRequest(const Server& server, const std::filesystem::path& cert,
                                        bool valid) {
    httplib::SSLClient https("localhost", server.httpsPort);
    https.set_ca_cert_path(cert.string());
    https.enable_server_certificate_verification(true);
    https.set_read_timeout(kClientPatience);
    https.set_basic_auth("loader", valid ? "load-pass" : "wrong-pass");
    const auto response = https.Get("/api/v1/files");
    if (!response) return httplib::to_string(response.error());
    if (response->status != (valid ? 200 : 401))
        return "status " + std::to_string(response->status);
    return std::nullopt;
}

// The first request's seconds and the median of the repeated ones, all on one connection, as a
// client polling the catalogue sends them.
struct PollTimes {
    double first = 0;
    double repeatedMedian = 0;
};

PollTimes pollCatalogue(const Server& server, const std::filesystem::path& cert) {
    httplib::SSLClient https("localhost", server.httpsPort);
    https.set_ca_cert_path(cert.string());
    https.enable_server_certificate_verification(true);
    https.set_keep_alive(true);
    https.set_read_timeout(kClientPatience);
    https.set_basic_auth("poller", "poll-pass");
    const auto poll = [&] {
        const auto response = https.Get("/api/v1/files");
        if (!response) die("poll: " + httplib::to_string(response.error()));
        if (response->status != 200) die("poll: status " + std::to_string(response->status));
    };
    PollTimes times;
    times.first = bench::secondsOf(poll);
    std::vector<double> repeated;
    for (int i = 0; i < kPolls; ++i) repeated.push_back(bench::secondsOf(poll));
    times.repeatedMedian = bench::median(repeated);
    return times;
}

// Failures of one kind of work: how many, and the first one's text.
class Failures {
  public:
    void add(const std::optional<std::string>& failure) {
        if (!failure) return;
        std::lock_guard lock(mutex_);
        if (count_++ == 0) first_ = *failure;
    }
    int count() const { return count_; }
    std::string first() const { return count_ == 0 ? "" : " (first: " + first_ + ")"; }

  private:
    std::mutex mutex_;
    int count_ = 0;
    std::string first_;
};

void report(const char* what, int count, double secs, double baselineSecs,
            const Failures& failures) {
    std::printf("%-40s %4d in %6.2f s  %6.1f/s  %.2fx baseline  failures %d (goal 0)  %s%s\n", what,
                count, secs, count / secs, baselineSecs / secs, failures.count(),
                failures.count() == 0 ? "PASS" : "MISS", failures.first().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        sessions = std::max(2, std::stoi(argv[1]));
        requestsEach = sessions / 2;
    }
    char pattern[] = "/tmp/load-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) die("cannot make a temp folder");
    const std::filesystem::path root = pattern;
    const Vault vault = makeVault(root);
    // Forked before any thread of this process exists.
    const Server server = startServer(vault);

    auto db = need(InitDB(vault.dir), "InitDB");
    Failures baselineFailures;
    const auto authenticate = [&](int) {
        auto unlocked = db->Authenticate("loader", "load-pass");
        baselineFailures.add(unlocked ? std::nullopt
                                      : std::optional<std::string>(unlocked.error().message));
    };
    const double tunnelBaseline = runConcurrently(sessions, kBaselineThreads, authenticate);

    Failures tunnelFailures;
    const double tunnelSecs = runConcurrently(sessions, sessions, [&](int i) {
        tunnelFailures.add(tunnelSession(server, root / "downloads" / std::to_string(i)));
    });

    const double httpsBaseline = runConcurrently(2 * requestsEach, kBaselineThreads, authenticate);
    Failures httpsFailures;
    const auto cert = vault.dir / "cert.pem";
    const double httpsSecs = runConcurrently(2 * requestsEach, 2 * requestsEach, [&](int i) {
        httpsFailures.add(httpsRequest(server, cert, i % 2 == 0));
    });

    const PollTimes poll = pollCatalogue(server, cert);

    const long peakMiB = server.peakResidentKiB() / 1024;
    const bool stopped = server.stop();
    std::filesystem::remove_all(root);

    std::printf("load_bench: arkwell --headless in a child process, clients on 127.0.0.1\n");
    report("baseline: Authenticate on 4 threads", sessions, tunnelBaseline, tunnelBaseline,
           baselineFailures);
    report("tunnel sessions (login, list, 1 MiB)", sessions, tunnelSecs, tunnelBaseline,
           tunnelFailures);
    report("HTTPS catalogue (half wrong credentials)", 2 * requestsEach, httpsSecs, httpsBaseline,
           httpsFailures);
    const double pollRatio = poll.first / poll.repeatedMedian;
    std::printf(
        "HTTPS polling, one connection: first %.1f ms, repeated median %.2f ms (%d)  "
        "%.0fx faster (goal >= %.0fx)  %s\n",
        poll.first * 1e3, poll.repeatedMedian * 1e3, kPolls, pollRatio, kPollGoal,
        pollRatio >= kPollGoal ? "PASS" : "MISS");
    std::printf("server peak resident memory %ld MiB (goal < %ld)  %s\n", peakMiB, kMemoryGoalMiB,
                peakMiB < kMemoryGoalMiB ? "PASS" : "MISS");
    std::printf("server stopped by SIGTERM with status 0: %s\n", stopped ? "yes" : "NO");
    return stopped ? 0 : 1;
}
