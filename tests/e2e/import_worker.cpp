// Imports one file into the vault in the working directory as a desktop session does: holds the
// storage folder's lock for its whole run, like arkwell, unlocks the vault with the Megakey and
// calls ImportFile, the desktop's import. Once unlocked, no file of the process may grow past
// HOLD_AT bytes: the write that would is held for good, so the crash tests find the import
// standing half way for as long as they like and kill it there.
// Usage: import_worker MEGAKEY SOURCE LEVEL HOLD_AT

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "core/catalogue/database.h"
#include "core/catalogue/storage_recovery.h"
#include "core/files/file_import.h"

namespace {

int failWith(const ark::Error& error) {
    std::fprintf(stderr, "%s\n", error.message.c_str());
    return 1;
}

// The kernel signals a write past the file size limit to the thread that makes it, which then
// stays here until the process is killed; if it cannot say so, it ends at once instead.
void holdForever(int) {
    constexpr char kHeld[] = "held\n";
    if (::write(STDOUT_FILENO, kHeld, sizeof kHeld - 1) != sizeof kHeld - 1) ::_exit(1);
    for (;;) ::pause();
}

bool holdWritesPast(rlim_t bytes) {
    struct sigaction hold {};
    hold.sa_handler = holdForever;
    sigemptyset(&hold.sa_mask);
    rlimit limit{};
    if (::sigaction(SIGXFSZ, &hold, nullptr) != 0 || ::getrlimit(RLIMIT_FSIZE, &limit) != 0) {
        return false;
    }
    limit.rlim_cur = bytes;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: import_worker MEGAKEY SOURCE LEVEL HOLD_AT\n");
        return 2;
    }
    auto db = ark::InitDB();
    if (!db) return failWith(db.error());
    auto claim = ark::ClaimStorage(**db);
    if (!claim) return failWith(claim.error());
    std::ifstream megakeyFile(argv[1], std::ios::binary);
    const ark::SecretBytes megakey(std::istreambuf_iterator<char>(megakeyFile), {});
    auto keys = (*db)->RecoverWithMegakey(megakey);
    if (!keys) return failWith(keys.error());

    // From here on only the import writes: the catalogue is written once the container is done.
    if (!holdWritesPast(std::stoull(argv[4]))) {
        std::perror("file size limit");
        return 3;
    }
    std::printf("importing\n");
    std::fflush(stdout);
    auto imported = ark::ImportFile(**db, **keys, argv[2], std::stoll(argv[3]));
    if (!imported) return failWith(imported.error());
    std::printf("imported %lld bytes\n", static_cast<long long>(imported->size));
    return 0;
}
