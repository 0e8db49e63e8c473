// Imports one file into the vault in the working directory the way a desktop session does:
// holds the storage folder's lock for its whole run, like arkwell, unlocks the vault with the
// Megakey and seals the file into a new container as its bytes arrive. The source may be a pipe
// (imports refuse those), so the crash tests can hold it half way and kill the worker there.
// Usage: import_worker MEGAKEY SOURCE LEVEL

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/container/container_writer.h"
#include "core/catalogue/database.h"
#include "core/catalogue/storage_recovery.h"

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
    auto writer = ark::ContainerWriter::create(*masterKey, (*db)->StorageDir());
    if (!writer) return failWith(writer.error());
    std::ifstream source(argv[2], std::ios::binary);
    std::vector<std::uint8_t> block(65536);
    while (source.read(reinterpret_cast<char*>(block.data()), std::streamsize(block.size())) ||
           source.gcount() > 0) {
        auto appended = writer->append({block.data(), std::size_t(source.gcount())});
        if (!appended) return failWith(appended.error());
    }
    auto sealed = writer->finish();
    if (!sealed) return failWith(sealed.error());
    auto added = (*db)->AddFileRecord("arriving.bin", sealed->path.filename().string(),
                                      sealed->clearSize, std::stoll(argv[3]), *masterKey);
    if (!added) return failWith(added.error());
    std::printf("imported %lld bytes\n", static_cast<long long>(sealed->clearSize));
    return 0;
}
