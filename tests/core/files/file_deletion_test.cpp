/*
 * Deletes stored files from a real vault folder and checks both the catalogue row and the
 * container on disk. DeleteStoredFile returns once the row is gone while the overwriting goes on
 * in the background, so each test calls WaitForShreds before it judges the final state of the
 * folder. The table test lets a case plant its own entry and learns through the fixture's
 * container member which path to inspect. Two further tests look at the shred itself, one through
 * a second hard link and one by holding it up at a FIFO.
 */
#include "core/files/file_deletion.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/container/container.h"
#include "core/crypto/crypto.h"
#include "vault_fixture.h"

namespace ark {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The same session seals the containers in storeFile and makes the row keys in addRow, so one
// master key opens whatever the tests plant.
const VaultKeys::Snapshot kDeletionKeys = MasterKeyOnly(SecretBytes(32, 0x5a));

// WaitForShreds takes a point on the steady clock rather than a duration, so this turns a wait
// such as 60s into a deadline counted from the call.
std::chrono::steady_clock::time_point in(std::chrono::milliseconds wait) {
    return std::chrono::steady_clock::now() + wait;
}

// Public: the table's cases plant their entries through it.
class FileDeletion : public testing::VaultFixture {
  public:
    // A real container of size random bytes and its catalogue row; returns the row's id.
    std::int64_t storeFile(std::size_t size) {
        const fs::path source = dir.path() / "source.bin";
        std::ofstream(source, std::ios::binary) << std::string(size, 'c');
        auto sealed = EncryptFileStream(*kDeletionKeys->masterKey(), source, storageDir());
        EXPECT_TRUE(sealed) << sealed.error().message;
        fs::remove(source);
        // EXPECT_TRUE records the failure but does not leave the function, so this return keeps
        // sealed->path from being read out of an error.
        if (!sealed) return 0;
        container = sealed->path;
        // The row gets the bare file name, not the path; the folder is implied.
        return addRow(container.filename().string());
    }
    std::int64_t addRow(const std::string& storedName) {
        EXPECT_TRUE(db().AddFileRecord("file.txt", storedName, 1, 1, newFileKeys(*kDeletionKeys)));
        // Takes the highest id as that of the row just inserted, which holds while ids grow and
        // nothing else inserts in between.
        return std::stoll(scalar("SELECT MAX(id) FROM files"));
    }
    bool listed(std::int64_t id) {
        // Relies on scalar giving an empty string when no row matches.
        return !scalar("SELECT id FROM files WHERE id = ?", {std::to_string(id)}).empty();
    }
    // Gives the first name in the folder that marks a shred in progress, or an empty string when
    // there is none.
    std::string shredName() const {
        for (const std::string& name : storedFiles()) {
            if (isShredName(name)) return name;
        }
        return {};
    }

    // Set by storeFile alone. It stays empty for a case that adds a row without a container, and
    // the table test then skips its container checks.
    fs::path container;
};

// One way to delete and what must be left afterwards. Deleting an id that has no row counts as
// success, because the row is absent either way.
struct DeletionCase {
    const char* name;
    // Makes the entry to delete; returns its id.
    std::function<std::int64_t(FileDeletion&)> plant;
    // When set, another writer holds the catalogue during the call, which must then fail with a
    // message that mentions the lock.
    bool catalogueLocked;
    bool deleted;        // the call succeeded
    bool rowKept;        // the row is still listed afterwards
    bool containerKept;  // the container is still whole under its name
};

class FileDeletionOutcomes : public FileDeletion,
                             public ::testing::WithParamInterface<DeletionCase> {};

TEST_P(FileDeletionOutcomes, TheRowGoesFirstAndTheContainerOnlyAfterIt) {
    const DeletionCase& param = GetParam();
    // A bystander: its row and container must survive whatever the case does to its own entry.
    const std::int64_t other = storeFile(100);
    const fs::path otherContainer = container;
    // storeFile has just pointed container at the bystander. Left in place, a case that plants no
    // container, such as noSuchId, would find the bystander's file where it expects none and fail.
    container.clear();
    const std::int64_t id = param.plant(*this);
    Bytes before;
    if (!container.empty()) {
        std::ifstream in(container, std::ios::binary);
        before.assign(std::istreambuf_iterator<char>(in), {});
    }

    Status deleted;
    {
        // The writer lives in this inner scope so that its lock is released before the queries
        // below read the catalogue.
        std::optional<testing::CatalogueWriter> writer;
        if (param.catalogueLocked) writer.emplace(storageDir() / kDatabaseFileName);
        deleted = DeleteStoredFile(db(), id);
    }
    ASSERT_TRUE(WaitForShreds(in(60s)));

    EXPECT_EQ(deleted.has_value(), param.deleted);
    if (!deleted) {
        EXPECT_NE(deleted.error().message.find("locked"), std::string::npos);
    }
    EXPECT_EQ(listed(id), param.rowKept);
    EXPECT_TRUE(listed(other));
    EXPECT_TRUE(fs::exists(otherContainer));
    EXPECT_EQ(shredName(), "");
    if (!container.empty()) {
        // This must stop the test on a mismatch, since the block below reads the container.
        ASSERT_EQ(fs::exists(container), param.containerKept);
        if (param.containerKept) {
            std::ifstream in(container, std::ios::binary);
            EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), before);
            EXPECT_TRUE(DecryptFileStream(*kDeletionKeys->masterKey(), container,
                                          [](auto) -> Status { return {}; }));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Core, FileDeletionOutcomes,
    ::testing::Values(DeletionCase{"listed", [](FileDeletion& t) { return t.storeFile(200000); },
                                   false, true, false, false},
                      DeletionCase{"catalogueLockedByAnotherWriter",
                                   [](FileDeletion& t) { return t.storeFile(200000); }, true, false,
                                   true, true},
                      DeletionCase{"noSuchId", [](FileDeletion&) { return std::int64_t{9999}; },
                                   false, true, false, false},
                      DeletionCase{"containerAlreadyGone",
                                   [](FileDeletion& t) {
                                       const std::int64_t id = t.storeFile(10);
                                       // The container member still holds the removed path, so the
                                       // test reads no bytes from it and then confirms that
                                       // nothing exists there.
                                       fs::remove(t.container);
                                       return id;
                                   },
                                   false, true, false, false},
                      DeletionCase{"rowNamesNoFileInTheFolder",
                                   [](FileDeletion& t) { return t.addRow("../vault_metadata.db"); },
                                   false, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A second hard link outside the folder keeps the container's bytes in sight after its name is
// gone: they are overwritten, not just unlinked.
TEST_F(FileDeletion, TheContainerIsShreddedNotJustRemoved) {
    const std::int64_t id = storeFile(300000);
    const fs::path witness = dir.path() / "witness";
    fs::create_hard_link(container, witness);
    ASSERT_TRUE(DeleteStoredFile(db(), id));
    ASSERT_TRUE(WaitForShreds(in(60s)));
    EXPECT_TRUE(storedFiles().empty());
    std::ifstream left(witness, std::ios::binary);
    const Bytes bytes(std::istreambuf_iterator<char>(left), {});
    // The link shows a file of 1048576 bytes, not an empty one: the shred writes over the data and
    // does not leave the file truncated to nothing.
    EXPECT_EQ(bytes.size(), 1048576u);
    EXPECT_FALSE(
        DecryptFileStream(*kDeletionKeys->masterKey(), witness, [](auto) -> Status { return {}; }));
}

// A FIFO under the container's name holds the shred at its open until the test reads from it:
// a shred that does not end on its own.
TEST_F(FileDeletion, ReturnsOnceTheRowIsGoneWhileTheShredRunsUnderItsOwnName) {
    const fs::path fifo = storageDir() / "enc_77.dat";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::int64_t id = addRow("enc_77.dat");

    ASSERT_TRUE(DeleteStoredFile(db(), id));
    EXPECT_FALSE(listed(id));
    // False means the deadline passed with the shred still pending, although DeleteStoredFile has
    // already returned and the row is gone.
    EXPECT_FALSE(WaitForShreds(in(100ms)));
    const std::string shred = shredName();
    ASSERT_NE(shred, "");
    // The FIFO is the sole entry and carries a shred name, so enc_77.dat was renamed before the
    // overwriting began.
    EXPECT_EQ(storedFiles(), std::vector<std::string>{shred});

    // Opening the read end lets the shred's blocked open for writing go on.
    const int reader = ::open((storageDir() / shred).c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    std::vector<char> sink(65536);
    // Reads until the writer closes its end and read returns 0. Stopping earlier could leave the
    // shred blocked on a full pipe or writing to one without a reader.
    while (::read(reader, sink.data(), sink.size()) > 0) {
    }
    ::close(reader);
    EXPECT_TRUE(WaitForShreds(in(60s)));
    EXPECT_TRUE(storedFiles().empty());
}

}  // namespace
}  // namespace ark
