#include <fcntl.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arkwell_processes.h"
#include "core/crypto/crypto.h"
#include "protocol/base64.h"
#include "protocol/requests.h"
#include "protocol/tunnel_client.h"
#include "qtest_suite.h"

namespace {

// Long enough that no copy fits inside a string object, and scanned from the 17th character on:
// the allocator writes its own pointers over the first 16 bytes of a freed block, which would
// hide a copy left there.
const std::string kLoginPassword = "login-password-aaaa-0123456789-bbbbbbbbbbbbbb";
const std::string kAddedPassword = "added-password-cccc-0123456789-dddddddddddddd";
const std::string kResetPassword = "reset-password-eeee-0123456789-ffffffffffffff";

std::string middleOf(std::string_view secret) {
    return std::string(secret.substr(16, 28));
}

// File data made of one three-byte period, so that any piece of it, clear or in Base64, shows
// whatever chunk boundary it started at.
constexpr std::string_view kPeriod = "xQ7";

std::string repeated(std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// Every readable and writable mapping of the process, read through /proc/<pid>/mem.
std::vector<std::string> writableMemory(pid_t pid) {
    const QString proc = QStringLiteral("/proc/%1/").arg(pid);
    QFile maps(proc + QStringLiteral("maps"));
    const int mem = ::open(qPrintable(proc + QStringLiteral("mem")), O_RDONLY | O_CLOEXEC);
    std::vector<std::string> regions;
    if (!maps.open(QIODevice::ReadOnly) || mem < 0) {
        qWarning("cannot read the memory of process %d", int(pid));
        if (mem >= 0) ::close(mem);
        return regions;
    }
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 2 || !fields[1].startsWith("rw")) continue;
        const QList<QByteArray> range = fields[0].split('-');
        const auto from = range.value(0).toULongLong(nullptr, 16);
        const auto to = range.value(1).toULongLong(nullptr, 16);
        std::string region(to - from, '\0');
        const ssize_t got = ::pread(mem, region.data(), region.size(), off_t(from));
        if (got > 0) {
            region.resize(std::size_t(got));
            regions.push_back(std::move(region));
        }
    }
    ::close(mem);
    return regions;
}

}  // namespace

// What one remote session leaves in the real server's memory once it is over: logins, an
// upload, a download, an account made and its password reset, a catalogue fetched with HTTP
// Basic credentials. No password and no file data may be found, clear or in Base64.
class ServerMemoryTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::optional<e2e::ServedVault> served;

    void runSession() {
        httplib::SSLClient https("localhost", served->httpsPort);
        https.set_ca_cert_path(QDir(served->vault.dir).filePath("cert.pem").toStdString());
        https.enable_server_certificate_verification(true);
        https.set_basic_auth("scanner", kLoginPassword);
        const auto catalogue = https.Get("/api/v1/files");
        QVERIFY(catalogue);
        QCOMPARE(catalogue->status, 200);

        // The tunnel comes last, so that nothing the server does afterwards covers what it left.
        auto client = ark::connectTunnel("127.0.0.1:" + std::to_string(served->tunnelPort),
                                         ark::toHex(served->tunnelKey));
        QVERIFY(client);
        auto tunnel = std::move(*client);
        QVERIFY(tunnel->login("scanner", kLoginPassword));

        const auto source = std::filesystem::path(dir.filePath("pattern.bin").toStdString());
        const std::string content = repeated(kPeriod, 100000);  // several chunks
        e2e::writeFile(QString::fromStdString(source.string()),
                       {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
        QVERIFY(tunnel->uploadFile(source, 1));
        const auto files = tunnel->listFiles();
        QVERIFY(files && files->size() == 1);
        const auto folder = std::filesystem::path(dir.filePath("downloads").toStdString());
        std::filesystem::create_directories(folder);
        QVERIFY(ark::downloadToFolder(*tunnel, files->front().ID, folder));
        QCOMPARE(std::filesystem::file_size(folder / "pattern.bin"), content.size());

        QVERIFY(tunnel->addUser("added", kAddedPassword, "viewer", 1));
        // The session answers in order: this reply means it is done with the request before.
        QVERIFY(tunnel->listFiles());
        tunnel->close();

        // The last request carries a password, and the server closing its end shows that the
        // session is over: whatever it left behind has been freed.
        auto last = e2e::openFrameStream(served->tunnelPort, served->tunnelKey);
        QVERIFY(last);
        QVERIFY(last->send(ark::loginRequest("scanner", kLoginPassword)));
        QVERIFY(last->receive());
        QVERIFY(last->send(ark::resetPasswordRequest("added", kResetPassword)));
        QCOMPARE(last->receive().value_or(ark::SecretText()).view(),
                 std::string_view(R"({"status":"ok"})"));
        ::shutdown(last->fd(), SHUT_WR);
        while (last->receive()) {
        }
    }

  private slots:
    void initTestCase() {
        served = e2e::serveVault(dir.path());
        QVERIFY(served.has_value());
        QVERIFY(
            served->vault.db->AddUser("scanner", kLoginPassword, "admin", 10, *served->vault.keys));
    }

    void noSecretOutlivesItsUse() {
#if defined(__SANITIZE_ADDRESS__)
        // Its quarantine keeps freed blocks unwiped, its allocator stands in for the wiped heap,
        // and its shadow spans terabytes of writable mappings.
        QSKIP("AddressSanitizer owns the server's heap here");
#endif
        runSession();
        if (QTest::currentTestFailed()) return;

        std::vector<std::pair<const char*, std::string>> secrets = {
            {"login password", middleOf(kLoginPassword)},
            {"new account's password", middleOf(kAddedPassword)},
            {"reset password", middleOf(kResetPassword)},
            {"clear file data", repeated(kPeriod, 9)},
        };
        // The file's Base64 in each of the three phases a chunk can start in.
        for (std::size_t phase = 0; phase < kPeriod.size(); ++phase) {
            const std::string rotated = repeated(kPeriod, 2).substr(phase, kPeriod.size());
            const ark::SecretText letters =
                ark::toBase64({reinterpret_cast<const std::uint8_t*>(rotated.data()), 3});
            secrets.emplace_back("file data in Base64", repeated(letters.view(), 7));
        }
        const std::string basic = "scanner:" + kLoginPassword;
        const ark::SecretText basicLetters =
            ark::toBase64({reinterpret_cast<const std::uint8_t*>(basic.data()), basic.size()});
        secrets.emplace_back("Basic credentials", middleOf(basicLetters.view()));

        const auto memory = writableMemory(served->server->pid());
        const auto holds = [&](const std::string& needle) {
            return std::any_of(memory.begin(), memory.end(), [&](const std::string& region) {
                return region.find(needle) != std::string::npos;
            });
        };
        // The scan does see what the server keeps: the session key, for the next connection.
        QVERIFY(holds(std::string(served->tunnelKey.begin(), served->tunnelKey.end())));
        for (const auto& [what, needle] : secrets) QVERIFY2(!holds(needle), what);
    }

    void cleanupTestCase() {
        if (!served) return;
        QCOMPARE(::kill(served->server->pid(), SIGTERM), 0);
        QVERIFY(served->server->finish());
        QCOMPARE(served->server->process.exitCode(), 0);
    }
};

ARK_QTEST_GUILESS_MAIN(ServerMemoryTest)
#include "server_memory_test.moc"
