#include "server/server_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "core/files/file_deletion.h"
#include "server/certificate.h"
#include "server/console_log.h"
#include "server/https_server.h"
#include "server/owed_work_passes.h"
#include "server/server_audit.h"
#include "server/services.h"
#include "server/tunnel_server.h"
#include "server/tunnel_sessions.h"

namespace ark {

namespace {

// The HTTPS service and the tunnel's accept loop of the current start.
class ServiceTasks {
  public:
    // Starts task on a thread of its own unless cancel was requested; false when it was.
    bool start(const std::stop_token& cancel, std::function<void()> task);
    // A service that was not even started.
    void refused();
    void stopAndWait();
    void waitForFailure();

  private:
    std::mutex mutex_;
    std::condition_variable ended_;
    int running_ = 0;
    int stopping_ = 0;     // stops in progress
    bool failed_ = false;  // a service ended, or never started, without being stopped
};

bool ServiceTasks::start(const std::stop_token& cancel, std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (cancel.stop_requested()) return false;
    ++running_;
    std::thread([this, task = std::move(task)] {
        task();
        std::lock_guard done(mutex_);
        --running_;
        if (stopping_ == 0) failed_ = true;
        ended_.notify_all();
    }).detach();
    return true;
}

void ServiceTasks::refused() {
    std::lock_guard lock(mutex_);
    failed_ = true;
    ended_.notify_all();
}

void ServiceTasks::waitForFailure() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return failed_; });
}

void ServiceTasks::stopAndWait() {
    using namespace std::chrono_literals;
    const auto cutAt = std::chrono::steady_clock::now() + kHttpsStopGrace;
    std::unique_lock lock(mutex_);
    ++stopping_;
    while (running_ > 0) {
        // A stop that lands before a service has published itself or begun to accept is lost,
        // so it is repeated until both tasks have ended. Past the grace, connections still open
        // are cut, again and again: the HTTP library may still start requests it had accepted.
        lock.unlock();
        stopServices();
        if (std::chrono::steady_clock::now() >= cutAt) cutHttpsConnections();
        lock.lock();
        ended_.wait_for(lock, 20ms, [this] { return running_ == 0; });
    }
    --stopping_;
}

// Never destroyed: the service threads may outlive main().
ServiceTasks& serviceTasks() {
    static auto* tasks = new ServiceTasks;
    return *tasks;
}

// The owed key work of the current start, done while the services run.
class OwedWork {
  public:
    void start(DBManager& db, VaultKeys::Snapshot keys) {
        std::lock_guard lock(mutex_);
        passes_ = std::make_unique<OwedWorkPasses>(db, std::move(keys), owedWorkInterval.load());
    }
    void stop() {
        std::unique_ptr<OwedWorkPasses> ending;
        {
            std::lock_guard lock(mutex_);
            ending = std::move(passes_);
        }
    }

  private:
    std::mutex mutex_;
    std::unique_ptr<OwedWorkPasses> passes_;
};

OwedWork& owedWork() {
    static auto* work = new OwedWork;
    return *work;
}

std::unexpected<KeyFileError> unreadable(int error) {
    return std::unexpected(KeyFileError{KeyFileError::Kind::Unreadable,
                                        "ERROR: Could not read file stream.",
                                        std::error_code(error, std::generic_category())});
}

std::unexpected<KeyFileError> wrongSize(long long size) {
    return std::unexpected(KeyFileError{KeyFileError::Kind::WrongSize,
                                        "ERROR: Invalid File Size. Got " + std::to_string(size) +
                                            " bytes, need " + std::to_string(kMegakeySize) + ".",
                                        {}});
}

// Reads until out is full or the file ends; nothing on a read error.
std::optional<std::size_t> readUpTo(int fd, std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t got = ::read(fd, out.data() + filled, out.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

// The option's value as a port; a service given none that fits logs why and is not started.
std::optional<std::uint16_t> portNumber(int value, std::string_view errorPrefix) {
    if (value >= 0 && value <= 65535) return static_cast<std::uint16_t>(value);
    logMsg(std::string(errorPrefix) + "listen tcp :" + std::to_string(value) + ": invalid port");
    return std::nullopt;
}

std::expected<void, UnlockFailure> failWith(UnlockFailure::Kind kind,
                                            std::vector<std::string> lines) {
    for (const auto& line : lines) logWithTime(line);
    return std::unexpected(UnlockFailure{kind, std::move(lines)});
}

std::expected<void, UnlockFailure> unlockAndStart(DBManager& db, SecretBytes& megakey,
                                                  const std::stop_token& cancel,
                                                  const std::filesystem::path& certDir) {
    logWithTime("Verifying & Deriving keys...");
    logWithTime("DEBUG: Querying DB for lock...");
    auto keys = db.RecoverWithMegakey(megakey);
    SecureZero(megakey);
    megakey.clear();
    if (!keys) {
        db.LogAction("SERVER_UNLOCK_FAIL", "Megakey refused", "anonymous");
        return failWith(UnlockFailure::Kind::AuthFailed, {"ERROR: Auth Failed - Key Mismatch.",
                                                          "DEBUG Info: " + keys.error().message});
    }

    beginServerAudit(db, **keys);
    db.LogAction("SERVER_UNLOCK", "Megakey", "admin");
    logWithTime("SUCCESS! Vault Unlocked. Starting Listeners...");
    ensureCert(certDir);
    // Both services hold the keys for as long as they or their sessions run.
    const VaultKeys::Snapshot sessionKeys = std::move(*keys);
    const auto https = portNumber(httpPort.load(), "HTTPS Error: ");
    const auto tunnel = portNumber(tcpPort.load(), "TCP Error: ");
    TunnelOptions tunnelOptions;
    tunnelOptions.certDir = certDir;
    tunnelOptions.tlsOnly = tunnelTlsOnly.load();
    tunnelOptions.diskReserve.bytes = uploadDiskReserve.load();
    auto& tasks = serviceTasks();
    if (!https || !tunnel) tasks.refused();
    const bool started =
        (!https ||
         tasks.start(cancel, [&db, sessionKeys, port = *https,
                              certDir] { startNetworkServer(db, sessionKeys, port, certDir); })) &&
        (!tunnel || tasks.start(cancel, [&db, sessionKeys, port = *tunnel, tunnelOptions] {
            startSecureTunnel(db, sessionKeys, port, tunnelOptions);
        }));
    if (!started) return std::unexpected(UnlockFailure{UnlockFailure::Kind::Cancelled, {}});
    owedWork().start(db, sessionKeys);
    return {};
}

}  // namespace

std::expected<SecretBytes, KeyFileError> readMegakeyFile(const std::filesystem::path& path) {
    // Non-blocking, so that a FIFO picked by mistake reads as empty instead of hanging.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return unreadable(errno);
    constexpr auto kExpected = static_cast<off_t>(kMegakeySize);
    struct stat info {};
    const bool statted = ::fstat(fd, &info) == 0;
    int error = statted ? 0 : errno;
    // One byte more than a Megakey tells a file that grew after fstat from a right-sized one.
    SecretBytes bytes;
    std::optional<std::size_t> filled;
    if (statted && info.st_size == kExpected) {
        bytes.resize(kMegakeySize + 1);
        filled = readUpTo(fd, bytes);
        if (!filled) error = errno;
    }
    ::close(fd);

    if (!statted) return unreadable(error);
    if (info.st_size != kExpected) return wrongSize(info.st_size);
    if (!filled) return unreadable(error);
    if (*filled != kMegakeySize) return wrongSize(static_cast<long long>(*filled));
    bytes.resize(kMegakeySize);
    return bytes;
}

std::expected<void, UnlockFailure> unlockAndStartServices(DBManager& db, SecretBytes megakey,
                                                          std::stop_token cancel,
                                                          const std::filesystem::path& certDir) {
    try {
        return unlockAndStart(db, megakey, cancel, certDir);
    } catch (const std::exception& e) {
        SecureZero(megakey);
        return failWith(UnlockFailure::Kind::Panic, {std::string("PANIC ERROR: ") + e.what()});
    } catch (...) {
        SecureZero(megakey);
        return failWith(UnlockFailure::Kind::Panic, {"PANIC ERROR: unknown failure"});
    }
}

void stopServerMode() {
    owedWork().stop();
    serviceTasks().stopAndWait();
    isOstrelRunning = false;
    endServerAudit();
}

void waitForServiceFailure() {
    serviceTasks().waitForFailure();
}

bool stopServerModeForExit(std::chrono::steady_clock::time_point deadline) {
    tunnelSessions().endAll();
    owedWork().stop();
    serviceTasks().stopAndWait();
    isOstrelRunning = false;
    const bool sessionsEnded = tunnelSessions().waitUntilNoneRun(deadline);
    // Both the tunnel's deletes and the desktop's leave shreds running.
    const bool shredsEnded = WaitForShreds(deadline);
    // After the sessions, so that their last rows are chained and written before the exit.
    endServerAudit();
    return shredsEnded && sessionsEnded;
}

}  // namespace ark
