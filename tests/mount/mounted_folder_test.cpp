/*
 * Checks a vault's mounted folder from outside, through ordinary system calls and the cmp program.
 * The fixture imports files of known bytes, keeps their contents by name and then mounts alice's
 * view; the tests compare what the kernel returns with those contents. Some tests damage or cut a
 * stored container, or add and delete files while the folder is mounted. A table of attempted
 * changes at the end must each fail with EROFS.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/container/container_io.h"
#include "core/files/file_deletion.h"
#include "mounted_folder_fixture.h"
#include "poll_until.h"

namespace ark::testing {
namespace {

namespace fs = std::filesystem;

// The import sizes and read offsets are built around this chunk size, so it has to match the one
// the containers use.
constexpr std::size_t kChunk = 65536;
// 5242883 bytes, which is 80 full chunks and a last one of 3 bytes.
constexpr std::size_t kLargeSize = 5 * 1048576 + 3;

// The names the folder lists, "." and ".." aside; the errno of opendir when it fails.
std::set<std::string> listed(const fs::path& folder, int* error = nullptr) {
    // A folder that cannot be opened gives an empty set, the same as an empty folder, unless the
    // caller passes error.
    std::set<std::string> names;
    DIR* open = ::opendir(folder.c_str());
    if (open == nullptr) {
        if (error != nullptr) *error = errno;
        return names;
    }
    while (const dirent* entry = ::readdir(open)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    ::closedir(open);
    return names;
}

// The bytes of [offset, offset + length) through pread, or the errno.
std::expected<std::string, int> readAt(int fd, off_t offset, std::size_t length) {
    std::string out(length, '\0');
    std::size_t got = 0;
    // One pread may return less than was asked, so this goes on until the length is filled or the
    // file ends. At the end of the file the result is shorter, not an error.
    while (got < length) {
        const ssize_t n = ::pread(fd, out.data() + got, length - got, offset + off_t(got));
        // An error discards the bytes already read, so a range that starts in a good chunk and
        // runs into a bad one counts as failed.
        if (n < 0) return std::unexpected(errno);
        if (n == 0) break;
        got += std::size_t(n);
    }
    out.resize(got);
    return out;
}

// Files of the sizes around a chunk's, one above alice's level that she must not see.
class MountedFolder : public MountedFolderTest {
  protected:
    void SetUp() override {
        MountedFolderTest::SetUp();
        // A skip or a failed ASSERT in the base SetUp only returns from that function, so without
        // this check the imports would run with no vault.
        if (IsSkipped() || HasFatalFailure()) return;
        const std::pair<const char*, std::size_t> files[] = {
            {"empty.txt", 0},
            {"one.bin", 1},
            {"under-a-chunk.bin", kChunk - 1},
            {"a-chunk.bin", kChunk},
            {"over-a-chunk.bin", kChunk + 1},
            {"large.bin", kLargeSize},
        };
        unsigned seed = 0;
        for (const auto& [name, size] : files) {
            contents[name] = placedBytes(size, ++seed);
            // The seed is already raised here, so the levels run 2, 3, 4, 5, 1, 2: all within
            // alice's level 5.
            ids[name] = import(name, contents[name], seed % 5 + 1);
        }
        import("secret.txt", "above alice", 7);
        mount();
    }

    // The container of the file the folder shows as name.
    fs::path containerOf(const std::string& name) {
        // Throws when the folder's listing has no such name.
        return storageDir() / vault->listing()->at(name).storedName;
    }

    std::map<std::string, std::string> contents;
    std::map<std::string, std::int64_t> ids;
};

TEST_F(MountedFolder, ListsExactlyTheUsersFilesReadOnlyForHerAlone) {
    std::set<std::string> expected;
    for (const auto& entry : contents) expected.insert(entry.first);
    // Comparing whole sets catches a missing file as well as one too many, such as secret.txt.
    EXPECT_EQ(listed(mountPoint()), expected);

    struct stat folder {};
    ASSERT_EQ(::stat(mountPoint().c_str(), &folder), 0) << std::strerror(errno);
    // The whole mode is compared, type and permissions together, so any right for group or others
    // would fail.
    EXPECT_EQ(folder.st_mode, S_IFDIR | 0500);
    EXPECT_EQ(folder.st_uid, ::getuid());
    for (const auto& [name, content] : contents) {
        struct stat file {};
        ASSERT_EQ(::stat(shown(name).c_str(), &file), 0) << name << ": " << std::strerror(errno);
        EXPECT_EQ(file.st_mode, S_IFREG | 0400) << name;
        EXPECT_EQ(file.st_uid, ::getuid()) << name;
        EXPECT_EQ(file.st_gid, ::getgid()) << name;
        EXPECT_EQ(std::size_t(file.st_size), content.size()) << name;
        EXPECT_EQ(file.st_mtime, vault->listing()->at(name).modified) << name;
        // Guards against a time of zero on both sides, which the comparison above would accept.
        EXPECT_GT(file.st_mtime, 0) << name;
    }
    struct stat hidden {};
    // Asking for the hidden file by name must look just like asking for one that does not exist.
    EXPECT_NE(::stat(shown("secret.txt").c_str(), &hidden), 0);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(MountedFolder, EveryFileIsTheSameAsItsOriginal) {
    for (const auto& [name, content] : contents) {
        const std::string command =
            "cmp '" + (originals() / name).string() + "' '" + shown(name).string() + "'";
        // cmp runs as a process of its own and exits with 0 only when both files have the same
        // bytes and length.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
}

TEST_F(MountedFolder, ReadsAtAndAcrossChunkBoundariesFromSeveralThreads) {
    const std::string& large = contents["large.bin"];
    struct Piece {
        off_t offset;
        std::size_t length;
    };
    std::vector<Piece> pieces;
    // Takes the boundaries 1, 8, 15 and so on up to 78, twelve in all. Each gives five reads: the
    // byte before, the byte after, six bytes across, a range touching three chunks, and one exact
    // chunk.
    for (std::size_t chunk = 1; chunk < kLargeSize / kChunk; chunk += 7) {
        const off_t boundary = off_t(chunk * kChunk);
        for (const Piece piece :
             {Piece{boundary - 1, 1}, Piece{boundary, 1}, Piece{boundary - 3, 6},
              Piece{boundary - 100, kChunk + 200}, Piece{boundary, kChunk}}) {
            pieces.push_back(piece);
        }
    }
    // Asks for 100 bytes where 5 are left; substr stops at the end in the same way, so the
    // comparison expects just those 5.
    pieces.push_back({off_t(kLargeSize - 5), 100});

    const OpenedFile shared(shown("large.bin"));
    ASSERT_GE(shared.fd(), 0) << std::strerror(shared.error());
    std::atomic<int> wrong{0};
    std::vector<std::jthread> readers;
    for (unsigned t = 0; t < 8; ++t) {
        // t is copied because the loop goes on changing it; the rest is taken by reference and
        // outlives the threads, which are joined before the test ends.
        readers.emplace_back([&, t] {
            const OpenedFile own(shown("large.bin"));
            for (std::size_t round = 0; round < 3; ++round) {
                // Each thread starts at another piece, so different ranges are read at the same
                // time.
                for (std::size_t i = t; i < pieces.size() + t; ++i) {
                    const Piece& piece = pieces[i % pieces.size()];
                    // The round shifts the choice, so every thread reads each piece both through
                    // the descriptor all share and through its own.
                    const int fd = (i + round) % 2 == 0 ? shared.fd() : own.fd();
                    const auto got = readAt(fd, piece.offset, piece.length);
                    if (!got || *got != large.substr(std::size_t(piece.offset), piece.length)) {
                        ++wrong;
                    }
                }
            }
        });
    }
    // Destroying a jthread joins it, so the count is final only after this line.
    readers.clear();
    EXPECT_EQ(wrong.load(), 0) << "reads that failed or gave other bytes";
}

TEST_F(MountedFolder, AFlippedByteInChunk3FailsTheReadsThatTouchChunk3Only) {
    const fs::path container = containerOf("large.bin");
    {
        // The container must be writable for its owner before the stream below can open it for
        // writing.
        fs::permissions(container, fs::perms::owner_read | fs::perms::owner_write);
        std::fstream stored(container, std::ios::binary | std::ios::in | std::ios::out);
        // Skips the length field of chunk 3 and lands 10 bytes into its sealed data, so the length
        // stays valid and only the content is wrong.
        const auto at =
            std::streamoff(container_io::chunkStart(3) + container_io::kLengthSize + 10);
        stored.seekg(at);
        const char byte = char(stored.get() ^ 0x20);
        // Reading moved the position on by one, so it must be set back to overwrite the same byte.
        stored.seekp(at);
        stored.put(byte);
    }
    const std::string& large = contents["large.bin"];
    const OpenedFile file(shown("large.bin"));
    ASSERT_GE(file.fd(), 0) << std::strerror(file.error());

    for (const off_t offset : {off_t(0), off_t(2 * kChunk), off_t(4 * kChunk - 1),
                               off_t(4 * kChunk), off_t(kLargeSize - 10)}) {
        const std::size_t length = std::min<std::size_t>(10, kLargeSize - std::size_t(offset));
        // Two half-open ranges overlap when each starts before the other ends. The read at 4 *
        // kChunk - 1 has just one byte in chunk 3 and must fail, while the one starting a byte
        // later must not.
        const bool touches3 =
            offset + off_t(length) > off_t(3 * kChunk) && offset < off_t(4 * kChunk);
        const auto got = readAt(file.fd(), offset, length);
        if (touches3) {
            ASSERT_FALSE(got) << "at " << offset;
            EXPECT_EQ(got.error(), EIO) << "at " << offset;
        } else {
            ASSERT_TRUE(got) << "at " << offset << ": " << std::strerror(got.error());
            EXPECT_EQ(*got, large.substr(std::size_t(offset), length)) << "at " << offset;
        }
    }
    // Five bytes of this read lie in the sound chunk 2, yet the whole read has to fail.
    const auto across = readAt(file.fd(), off_t(3 * kChunk - 5), 10);
    ASSERT_FALSE(across);
    EXPECT_EQ(across.error(), EIO);
    // The same descriptor must still give the next chunk in full after its earlier errors.
    const auto after = readAt(file.fd(), off_t(4 * kChunk), kChunk);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, large.substr(4 * kChunk, kChunk));
}

TEST_F(MountedFolder, AContainerShorterThanItsEntryEndsTheFileWithEio) {
    const fs::path container = containerOf("large.bin");
    fs::permissions(container, fs::perms::owner_read | fs::perms::owner_write);
    // Leaves chunks 0 and 1 whole and cuts chunk 2 short.
    fs::resize_file(container, container_io::chunkStart(2) + 1000);
    const OpenedFile file(shown("large.bin"));
    ASSERT_GE(file.fd(), 0) << std::strerror(file.error());
    const auto before = readAt(file.fd(), 0, 2 * kChunk);
    ASSERT_TRUE(before) << std::strerror(before.error());
    EXPECT_EQ(*before, contents["large.bin"].substr(0, 2 * kChunk));
    // A read past the cut must give an error; an empty result would look like the normal end of a
    // shorter file.
    const auto cut = readAt(file.fd(), off_t(2 * kChunk), 10);
    ASSERT_FALSE(cut) << "read past the cut gave " << cut->size() << " bytes";
    EXPECT_EQ(cut.error(), EIO);
}

TEST_F(MountedFolder, FilesAddedAndDeletedElsewhereShowWithoutRemounting) {
    const std::string fresh = placedBytes(70000, 99);
    import("added later.txt", fresh, 3);
    // The change may take a while to reach the folder, so the listing is asked repeatedly instead
    // of once.
    ASSERT_TRUE(pollUntil([&] { return listed(mountPoint()).contains("added later.txt"); }))
        << "the new file never showed";
    // The quotes are needed here because the name contains spaces.
    const std::string command = "cmp '" + (originals() / "added later.txt").string() + "' '" +
                                shown("added later.txt").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);

    ASSERT_TRUE(DeleteStoredFile(db(), ids["one.bin"]));
    // The listing and the lookup by name are separate requests to the folder, so both must have
    // forgotten the file.
    ASSERT_TRUE(pollUntil([&] {
        struct stat gone {};
        return !listed(mountPoint()).contains("one.bin") &&
               ::stat(shown("one.bin").c_str(), &gone) != 0;
    })) << "the deleted file stayed";
    EXPECT_TRUE(WaitForShreds(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
}

// A change the folder refuses: returns the errno it gave, 0 when it was allowed.
struct Refused {
    // Also serves as the test's name, so it must be unique and made of letters and digits.
    const char* name;
    std::function<int(const fs::path& mountPoint)> attempt;
};

// GoogleTest finds this by its parameter type and prints the name instead of the object's raw
// bytes.
void PrintTo(const Refused& refused, std::ostream* out) {
    *out << refused.name;
}

// errno means something only after a failed call, so a successful one gives 0 whatever errno still
// holds.
int errnoOf(int result) {
    return result < 0 ? errno : 0;
}

int openedErrno(const fs::path& path, int flags) {
    // Closes the descriptor again on return, so an open that was wrongly allowed does not keep the
    // folder busy.
    const OpenedFile file(path, flags);
    return file.error();
}

// The mount point is passed in because the table is built before any fixture has made its folder.
// The attempts act on one.bin, which exists, or create a name not yet there, so a missing or
// existing file cannot be the cause of the refusal.
const Refused kRefused[] = {
    {"WriteOpen", [](const fs::path& m) { return openedErrno(m / "one.bin", O_WRONLY); }},
    {"ReadWriteOpen", [](const fs::path& m) { return openedErrno(m / "one.bin", O_RDWR); }},
    {"TruncatingOpen",
     [](const fs::path& m) { return openedErrno(m / "one.bin", O_RDONLY | O_TRUNC); }},
    {"Create",
     [](const fs::path& m) { return openedErrno(m / "new.txt", O_WRONLY | O_CREAT | O_EXCL); }},
    {"Delete", [](const fs::path& m) { return errnoOf(::unlink((m / "one.bin").c_str())); }},
    {"Rename",
     [](const fs::path& m) {
         return errnoOf(::rename((m / "one.bin").c_str(), (m / "two.bin").c_str()));
     }},
    {"Chmod", [](const fs::path& m) { return errnoOf(::chmod((m / "one.bin").c_str(), 0644)); }},
    {"Truncate", [](const fs::path& m) { return errnoOf(::truncate((m / "one.bin").c_str(), 0)); }},
    {"MakeFolder", [](const fs::path& m) { return errnoOf(::mkdir((m / "sub").c_str(), 0700)); }},
    {"Symlink",
     [](const fs::path& m) { return errnoOf(::symlink("one.bin", (m / "link").c_str())); }},
};

// MountedFolder is already a test class, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class MountedFolderRefuses : public MountedFolder, public ::testing::WithParamInterface<Refused> {};

TEST_P(MountedFolderRefuses, WithEroFsAndChangesNothing) {
    EXPECT_EQ(GetParam().attempt(mountPoint()), EROFS);
    // An errno alone does not prove that nothing happened, so the names and the content of one.bin
    // are checked as well.
    std::set<std::string> expected;
    for (const auto& entry : contents) expected.insert(entry.first);
    EXPECT_EQ(listed(mountPoint()), expected);
    EXPECT_EQ(std::system(("cmp '" + (originals() / "one.bin").string() + "' '" +
                           shown("one.bin").string() + "'")
                              .c_str()),
              0);
}

INSTANTIATE_TEST_SUITE_P(Table, MountedFolderRefuses, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ark::testing
