#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include "core/catalogue/database.h"
#include "core/crypto/secret_bytes.h"

namespace ark {

struct KeyFileError {
    enum class Kind { Unreadable, WrongSize };
    Kind kind;
    std::string message;    // the console's line
    std::error_code cause;  // why an unreadable file could not be read
};

// Reads a Megakey file, refusing any size other than kMegakeySize before reading its bytes.
[[nodiscard]] std::expected<SecretBytes, KeyFileError> readMegakeyFile(
    const std::filesystem::path& path);

struct UnlockFailure {
    enum class Kind { AuthFailed, Panic, Cancelled };
    Kind kind;
    std::vector<std::string> lines;  // what went to the console log, without time stamps
};

// The server mode's start, shared by the console and the headless server: unlocks the vault with
// the Megakey (wiped whatever the outcome), makes the certificate in certDir if it is missing and
// starts the HTTPS service and the tunnel on background threads, on httpPort and tcpPort, the
// tunnel's uploads leaving uploadDiskReserve free (services.h). Logs its steps with logWithTime.
// A stop requested through cancel before the services start keeps them from starting.
[[nodiscard]] std::expected<void, UnlockFailure> unlockAndStartServices(
    DBManager& db, SecretBytes megakey, std::stop_token cancel = {},
    const std::filesystem::path& certDir = ".");

// Stops both services and waits until their tasks have ended; HTTPS requests in progress get
// kHttpsStopGrace to finish, then their connections are cut. Clears isOstrelRunning. Tunnel
// sessions already running go on.
void stopServerMode();

// Blocks until a service of the server mode has ended without being stopped: it could not listen
// (its port is taken or out of range) or its accept loop failed. Returns at once if that has
// happened already.
void waitForServiceFailure();

// At process exit: tells every tunnel session to end (its socket is shut down, so an upload in
// progress is dropped whole), stops both services as stopServerMode does and waits for the
// sessions and for the shreds of deleted files until deadline. False when sessions or shreds
// were still running at the deadline.
bool stopServerModeForExit(std::chrono::steady_clock::time_point deadline);

// How long the process gives its services and sessions at exit.
inline constexpr std::chrono::seconds kExitTime{6};

}  // namespace ark
