// Imports one file into the vault in the working directory the way a desktop session does:
// holds the storage folder's lock for its whole run, like arkwell, unlocks the vault with the
// Megakey and seals the file into a new container. The crash tests kill it half way.
// Usage: import_worker MEGAKEY SOURCE LEVEL

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "core/database.h"
#include "core/file_import.h"
#include "core/storage_recovery.h"

namespace {

int failWith(const ark::Error& error) {
    std::fprintf(stderr, "%s\n", error.message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: import_worker MEGAKEY SOURCE LEVEL\n");
        return 2;
    }
    auto db = ark::InitDB();
    if (!db) return failWith(db.error());
    auto claim = ark::ClaimStorage(**db);
    if (!claim) return failWith(claim.error());
    std::ifstream megakeyFile(argv[1], std::ios::binary);
    const ark::SecretBytes megakey(std::istreambuf_iterator<char>(megakeyFile), {});
    auto masterKey = (*db)->RecoverWithMegakey(megakey);
    if (!masterKey) return failWith(masterKey.error());

    std::printf("importing\n");
    std::fflush(stdout);
    auto imported = ark::ImportFile(**db, *masterKey, argv[2], std::stoll(argv[3]));
    if (!imported) return failWith(imported.error());
    std::printf("imported %lld bytes\n", static_cast<long long>(*imported));
    return 0;
}
