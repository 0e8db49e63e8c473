#pragma once

// Running the built programs as processes: each in a working directory of its own, with its
// standard output gathered as it comes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/catalogue/database.h"
#include "core/crypto/secret_bytes.h"
#include "protocol/frame.h"
#include "protocol/frame_stream.h"
#include "protocol/session_key.h"
#include "protocol/tcp_connect.h"

namespace e2e {

inline constexpr int kTimeoutMs = 30000;

inline void writeFile(const QString& path, std::span<const std::uint8_t> bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) !=
            qint64(bytes.size())) {
        qFatal("cannot write %s", qPrintable(path));
    }
}

// Whether nothing at all is in the folder, hidden entries included.
inline bool holdsNothing(const QString& folder) {
    return QDir(folder)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .isEmpty();
}

// A port that was free a moment ago, for a server given its tunnel's port in advance.
inline int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        qFatal("no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// A vault made through the core library in parent/vault, with the administrator "admin"
// ("admin-pass") and its Megakey saved beside the vault's folder.
struct TestVault {
    QString dir;
    QString megakeyPath;
    std::unique_ptr<ark::DBManager> db;
    ark::VaultKeys::Snapshot keys;
};

inline std::optional<TestVault> makeVault(const QString& parent) {
    TestVault vault;
    vault.dir = QDir(parent).filePath(QStringLiteral("vault"));
    auto db = ark::InitDB(vault.dir.toStdString());
    if (!db) return std::nullopt;
    vault.db = std::move(*db);
    const auto megakey = vault.db->SetupFirstAdminWithMegakey("admin", "admin-pass");
    if (!megakey) return std::nullopt;
    auto keys = vault.db->RecoverWithMegakey(*megakey);
    if (!keys) return std::nullopt;
    vault.keys = std::move(*keys);
    vault.megakeyPath = QDir(parent).filePath(QStringLiteral("recovery_megakey.bin"));
    writeFile(vault.megakeyPath, *megakey);
    return vault;
}

enum class Display {
    Offscreen,  // Qt's offscreen platform
    None,       // no display and no platform chosen, as in a terminal over ssh: a window, or a
                // QGuiApplication, would fail
};

// A program (arkwell unless said otherwise) in its own working directory; killed if it still
// runs when this goes.
class Program {
  public:
    explicit Program(const QString& workingDir, Display display = Display::Offscreen,
                     QString binary = QStringLiteral(ARKWELL_BINARY))
        : binary_(std::move(binary)) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (display == Display::None) {
            env.remove(QStringLiteral("DISPLAY"));
            env.remove(QStringLiteral("WAYLAND_DISPLAY"));
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        } else {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(workingDir);
    }
    ~Program() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kTimeoutMs);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    void start(const QStringList& args) { process.start(binary_, args); }
    // Runs to the end; false if it did not finish in time.
    [[nodiscard]] bool run(const QStringList& args) {
        start(args);
        return process.waitForFinished(kTimeoutMs);
    }
    [[nodiscard]] pid_t pid() const { return static_cast<pid_t>(process.processId()); }

    // Standard output so far, once it matches pattern (or the time is up).
    QRegularExpressionMatch waitForOutput(const QRegularExpression& pattern) {
        QRegularExpressionMatch match = pattern.match(out);
        while (!match.hasMatch() && process.waitForReadyRead(kTimeoutMs)) {
            out += QString::fromUtf8(process.readAllStandardOutput());
            match = pattern.match(out);
        }
        return match;
    }

    // True when it ended by itself (not by a signal) in time; gathers the rest of its output.
    [[nodiscard]] bool finish() {
        if (!process.waitForFinished(kTimeoutMs)) return false;
        out += QString::fromUtf8(process.readAllStandardOutput());
        return process.exitStatus() == QProcess::NormalExit;
    }

    QProcess process;
    QString out;

  private:
    QString binary_;
};

// A program that runs the headless server and the commands without a window: its name (which
// begins its error lines), its file and the options that choose the server.
struct ServerProgram {
    QString name;
    QString binary;
    QStringList serve;
};

inline const ServerProgram kArkwell{
    QStringLiteral("arkwell"), QStringLiteral(ARKWELL_BINARY), {QStringLiteral("--headless")}};
inline const ServerProgram kArkwellServer{
    QStringLiteral("arkwell-server"), QStringLiteral(ARKWELL_SERVER_BINARY), {}};
inline const ServerProgram* const kServerPrograms[] = {&kArkwell, &kArkwellServer};

}  // namespace e2e

Q_DECLARE_METATYPE(const e2e::ServerProgram*)

namespace e2e {

// The headless server in the vault's folder.
class Headless : public Program {
  public:
    Headless(const QString& workingDir, const QStringList& args,
             const ServerProgram& program = kArkwell)
        : Program(workingDir, Display::None, program.binary) {
        start(program.serve + args);
    }

    // The session key from the key block, once it has been logged (empty if it never was).
    ark::SecretBytes waitForTunnelKey() {
        const auto match = waitForOutput(QRegularExpression(
            QStringLiteral("TCP TUNNEL KEY \\(COPY THIS\\):\\n([0-9a-f]{64})\\n")));
        if (!match.hasMatch()) return {};
        auto key = ark::parseSessionKey(match.captured(1).toStdString());
        return key ? std::move(*key) : ark::SecretBytes{};
    }
};

// A client end of the tunnel on 127.0.0.1:port; the listener opens right after the key block
// is logged, so connecting is tried until the deadline.
inline ark::Result<ark::FrameStream> openFrameStream(int port, const ark::SecretBytes& key) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    for (;;) {
        auto fd = ark::connectTcp("127.0.0.1:" + std::to_string(port), std::chrono::seconds(5));
        if (fd) {
            return ark::FrameStream::create(*fd, key, ark::kClientFrameLimit,
                                            ark::TunnelEnd::Client);
        }
        if (std::chrono::steady_clock::now() > deadline) return std::unexpected(fd.error());
        ::usleep(20000);
    }
}

// A vault made through the core library and served by the headless server, unlocked with its
// Megakey: both services on any free port, read back from their lines on standard output.
struct ServedVault {
    TestVault vault;
    std::unique_ptr<Headless> server;
    int tunnelPort = 0;
    int httpsPort = 0;
    ark::SecretBytes tunnelKey;
};

// Returns once both services take connections; nullopt, with the server's output logged, when
// the vault or the server did not come up.
inline std::optional<ServedVault> serveVault(const QString& parent) {
    auto vault = makeVault(parent);
    if (!vault) return std::nullopt;
    ServedVault served;
    served.vault = std::move(*vault);
    served.server = std::make_unique<Headless>(
        served.vault.dir,
        QStringList{"--megakey", served.vault.megakeyPath, "--http", "0", "--tcp", "0"});
    const auto https = served.server->waitForOutput(
        QRegularExpression(QStringLiteral("HTTPS Listening on :(\\d+)\\n")));
    served.tunnelKey = served.server->waitForTunnelKey();
    const auto tunnel = served.server->waitForOutput(
        QRegularExpression(QStringLiteral("TCP TUNNEL Listening on :(\\d+) ")));
    served.tunnelPort = tunnel.captured(1).toInt();
    if (!https.hasMatch() || served.tunnelKey.empty() || !tunnel.hasMatch() ||
        !openFrameStream(served.tunnelPort, served.tunnelKey)) {
        qWarning("the server did not come up: %s", qPrintable(served.server->out));
        return std::nullopt;
    }
    served.httpsPort = https.captured(1).toInt();
    return served;
}

}  // namespace e2e
