/*
 * Runs one mount session from the first check to the exit status. The directory is tested before
 * the password is asked for, and the vault is opened only once there is a password to try. A
 * failed login, a failed mount and an unmount are each logged and then flushed to the audit log.
 */
#include "mount/mount_command.h"

#include <signal.h>

#include <iostream>
#include <string>

#include "core/catalogue/account_name.h"
#include "core/mount/mounted_vault.h"
#include "headless/vault_here.h"
#include "mount/fuse_mount.h"
#include "mount/password_prompt.h"

namespace mount {

namespace {

int failed(std::string_view program, std::string_view reason) {
    std::cerr << program << ": " << reason << "\n";
    return 1;
}

// Blocked in every thread started after this, so that they reach the session's threads alone.
void blockShutdownSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

}  // namespace

int runMount(std::string_view program, const std::filesystem::path& dir,
             std::string_view username) {
    if (auto possible = canMountAt(dir); !possible) {
        return failed(program, possible.error().message);
    }
    auto password = readPassword("Password for " + std::string(username) + ": ");
    if (!password) return failed(program, password.error().message);

    // Has to come before the vault is opened and the mount is made: a thread inherits the signal
    // mask of its creator.
    blockShutdownSignals();
    auto db = headless::openExistingVaultHere();
    if (!db) {
        ark::SecureZero(*password);
        return failed(program, db.error().message);
    }
    auto login = (*db)->Authenticate(username, *password);
    // Wiped before the result is looked at, so that one call covers both success and failure.
    ark::SecureZero(*password);
    if (!login) {
        (*db)->LogAction("LOGIN_FAIL", "Failed login", ark::auditedName(username));
        (void)(*db)->Audit().flush();
        return failed(program, "wrong user name or password");
    }
    (*db)->Audit().setChainKey(login->keys->auditKey());

    // A relative dir would mean little in the log: from /home/v, ../m is recorded as "at /home/m".
    const std::string where = "at " + std::filesystem::absolute(dir).lexically_normal().string();
    // login is moved from here, so later entries take the name from vault. Locals are destroyed in
    // reverse order: mounted, vault, then db.
    ark::MountedVault vault(**db, std::move(*login), {});
    auto mounted = FuseMount::mount(vault, dir);
    if (!mounted) {
        (*db)->LogAction("MOUNT_FAIL", where, vault.username());
        (void)(*db)->Audit().flush();
        return failed(program, mounted.error().message);
    }
    if (auto handled = (*mounted)->endOnShutdownSignals(); !handled) {
        return failed(program, handled.error().message);
    }
    (*db)->LogAction("MOUNT", where, vault.username());
    std::cout << "Mounted the vault for " << vault.username() << " " << where
              << "; unmount with fusermount3 -u or Ctrl+C" << std::endl;

    // The result is held back so that the unmount is logged even when serving failed.
    const ark::Status served = (*mounted)->serve();
    mounted->reset();
    (*db)->LogAction("UNMOUNT", where, vault.username());
    // A failed flush is reported, but the exit status depends on served alone.
    if (auto written = (*db)->Audit().flush(); !written) {
        std::cerr << program << ": audit: " << written.error().message << "\n";
    }
    if (!served) return failed(program, served.error().message);
    return 0;
}

}  // namespace mount
