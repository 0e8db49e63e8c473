/*
 * Damages a small vault in known ways and checks that the vault check reports exactly that damage.
 * Each test starts from two imported files, a large one of several chunks and a small one of ten
 * bytes. A table of damage cases is run through one parameterised test, which compares the single
 * reported problem with the expected one. The remaining tests cover progress, stopping, a
 * concurrent writer, and keys that are absent or wrong.
 */
#include "core/vault_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/catalogue/storage_lock.h"
#include "core/crypto/crypto.h"
#include "core/files/file_import.h"
#include "vault_fixture.h"

namespace ark {
namespace {

namespace fs = std::filesystem;

// The files are imported and checked under this one snapshot, so no account or login is needed.
const VaultKeys::Snapshot kKeys = MasterKeyOnly(SecretBytes(32, 0x42));

// Three chunks and a bit: damage in the middle chunk is found only by reading past the first.
constexpr std::size_t kLargeSize = 3 * 65536 + 100;

// The members are public, and storageDir is made public again, because the damage functions in the
// table are lambdas outside the class and reach the vault through a reference to it.
class VaultCheck : public testing::VaultFixture {
  public:
    using VaultFixture::storageDir;

    void SetUp() override {
        VaultFixture::SetUp();
        large = import("large.bin", kLargeSize);
        small = import("notes.txt", 10);
    }

    // Fills the source with a repeating byte pattern, imports it at level 1 and returns the
    // highest id in the catalogue, which is that of the file just added.
    std::int64_t import(const std::string& name, std::size_t size) {
        const fs::path source = dir.path() / name;
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7);
        std::ofstream(source, std::ios::binary) << bytes;
        auto imported = ImportFile(db(), *kKeys, source, 1);
        EXPECT_TRUE(imported) << imported.error().message;
        return std::stoll(scalar("SELECT MAX(id) FROM files"));
    }
    std::string storedName(std::int64_t id) {
        return scalar("SELECT stored_name FROM files WHERE id = ?", {std::to_string(id)});
    }
    fs::path container(std::int64_t id) { return storageDir() / storedName(id); }
    // Gives the damage lambdas a way to the protected query of the base fixture, for statements
    // whose rows do not matter.
    void sql(const std::string& statement) { (void)query(statement); }

    std::int64_t large = 0;
    std::int64_t small = 0;
};

// Opening for both reading and writing keeps the rest of the file. The seek before the write is
// needed twice over: a file stream requires one between a read and a write, and the read has moved
// the position on by one. The XOR with 1 changes the byte whatever its value.
void flipByte(const fs::path& path, std::streamoff offset) {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekg(offset);
    char byte = 0;
    file.get(byte);
    file.seekp(offset);
    file.put(static_cast<char>(byte ^ 0x01));
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Expected {
    VaultProblemKind kind;
    bool large = false;     // for an entry: the large file rather than the small one
    std::string strayName;  // for a stray: its file name
    bool nameOpens = true;  // for an entry: whether its clear name is reported
};

struct DamageCase {
    std::string label;
    std::function<void(VaultCheck&)> damage;
    std::optional<Expected> expected;  // none for a vault without problems
};

// Starts with a space so that it can be appended directly to an UPDATE statement.
std::string smallRow(const VaultCheck& t) {
    return " WHERE id = " + std::to_string(t.small);
}

// The flipped byte lies at 12 + 4 + 65536 + 16 + 4 + 1000 = 66572, past the whole first chunk. The
// cut at 100000 also falls inside the second chunk, but counts as short rather than damaged. The
// small file holds 10 bytes, so a catalogue size of 11 makes its container short and 9 makes it
// long. An unlisted file named like a container is an orphan; the temporary and shred names are
// strays.
const DamageCase kDamageCases[] = {
    {"clean vault", [](VaultCheck&) {}, std::nullopt},
    {"flipped byte in a middle chunk",
     [](VaultCheck& t) {
         // Base nonce, first length and chunk, second length, then into the second chunk.
         flipByte(t.container(t.large), 12 + 4 + 65536 + 16 + 4 + 1000);
     },
     Expected{VaultProblemKind::DamagedContainer, true, {}, true}},
    {"container cut short", [](VaultCheck& t) { fs::resize_file(t.container(t.large), 100000); },
     Expected{VaultProblemKind::ShortContainer, true, {}, true}},
    {"catalogue size beyond the container",
     [](VaultCheck& t) { t.sql("UPDATE files SET file_size = 11" + smallRow(t)); },
     Expected{VaultProblemKind::ShortContainer, false, {}, true}},
    {"container beyond the catalogue size",
     [](VaultCheck& t) { t.sql("UPDATE files SET file_size = 9" + smallRow(t)); },
     Expected{VaultProblemKind::LongContainer, false, {}, true}},
    {"missing container", [](VaultCheck& t) { fs::remove(t.container(t.small)); },
     Expected{VaultProblemKind::MissingContainer, false, {}, true}},
    {"container no entry names",
     [](VaultCheck& t) { fs::copy_file(t.container(t.small), t.storageDir() / "enc_12345.dat"); },
     Expected{VaultProblemKind::OrphanContainer, false, "enc_12345.dat", false}},
    {"stray temporary file",
     [](VaultCheck& t) { writeFile(t.storageDir() / "enc_777.dat.tmp", "half"); },
     Expected{VaultProblemKind::StrayFile, false, "enc_777.dat.tmp", false}},
    {"leftover shred", [](VaultCheck& t) { writeFile(t.storageDir() / "shred_42", "x"); },
     Expected{VaultProblemKind::StrayFile, false, "shred_42", false}},
    {"damaged sealed name",
     [](VaultCheck& t) {
         // Replaces the first two characters of the stored name with a different pair: a name
         // starting "3a" then starts "ff", and one starting "ff" starts "00". The container is
         // untouched, so the name is the only problem.
         t.sql(
             "UPDATE files SET original_name = CASE WHEN original_name LIKE 'ff%' THEN '00' "
             "ELSE 'ff' END || substr(original_name, 3)" +
             smallRow(t));
     },
     Expected{VaultProblemKind::SealedNameDamaged, false, {}, false}},
};

// Takes only the parameter interface, since VaultCheck already derives from the GoogleTest base
// class and TestWithParam would bring in a second one.
class VaultCheckDamage : public VaultCheck, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(VaultCheckDamage, IsReportedExactly) {
    const DamageCase& c = GetParam();
    c.damage(*this);
    auto report = CheckVault(db(), *kKeys);
    ASSERT_TRUE(report) << report.error().message;
    // Both entries count as checked even when one is damaged or its container is missing.
    EXPECT_EQ(report->entriesChecked, 2);
    EXPECT_FALSE(report->stopped);
    if (!c.expected) {
        // The streamed message is evaluated only when the expectation fails, so problems[0] is
        // never read from an empty list.
        EXPECT_TRUE(report->problems.empty()) << problemKindName(report->problems[0].kind);
        return;
    }
    ASSERT_EQ(report->problems.size(), 1u);
    const VaultProblem& problem = report->problems[0];
    const Expected& want = *c.expected;
    EXPECT_EQ(problemKindName(problem.kind), problemKindName(want.kind));
    // Orphans and strays belong to no catalogue row: they are known by file name alone, and the
    // entry checks below do not apply.
    if (!want.strayName.empty()) {
        EXPECT_EQ(problem.storedName, want.strayName);
        EXPECT_FALSE(problem.entryId);
        return;
    }
    const std::int64_t id = want.large ? large : small;
    EXPECT_EQ(problem.entryId, id);
    EXPECT_EQ(problem.storedName, storedName(id));
    if (want.nameOpens) {
        EXPECT_EQ(problem.clearName, want.large ? "large.bin" : "notes.txt");
    } else {
        EXPECT_FALSE(problem.clearName);
    }
}

INSTANTIATE_TEST_SUITE_P(Vaults, VaultCheckDamage, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "clean vault" becomes "clean_vault". Labels must still differ after
                             // the replacement. The cast matters because isalnum is undefined for
                             // negative char values.
                             std::string name = info.param.label;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

TEST_F(VaultCheck, ReportsProgressUpToTheTotalOnEveryWorker) {
    // Six more files and the two from SetUp make the total of 8.
    for (int i = 0; i < 6; ++i) import("extra" + std::to_string(i), 100);
    std::atomic<int> calls = 0;
    std::atomic<int> highest = 0;
    VaultCheckOptions options;
    options.workers = 3;
    options.progress = [&](int done, int total) {
        EXPECT_EQ(total, 8);
        ++calls;
        int seen = highest;
        // Keeps the highest count seen although calls may come from several workers and out of
        // order. A failed exchange loads the current value into seen, and the loop ends once that
        // is no lower than done.
        while (done > seen && !highest.compare_exchange_weak(seen, done)) {
        }
    };
    auto report = CheckVault(db(), *kKeys, options);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->entriesChecked, 8);
    EXPECT_EQ(calls, 8);
    EXPECT_EQ(highest, 8);
}

TEST_F(VaultCheck, AStopEndsTheCheckWithoutReportingStrays) {
    writeFile(storageDir() / "shred_1", "x");
    std::stop_source stop;
    VaultCheckOptions options;
    options.stop = stop.get_token();
    options.workers = 1;
    // With a single worker, the stop requested after the first entry takes effect before the
    // second, so one of two entries is checked. The planted shred file must then go unreported.
    options.progress = [&](int, int) { stop.request_stop(); };
    auto report = CheckVault(db(), *kKeys, options);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_TRUE(report->stopped);
    EXPECT_EQ(report->entriesChecked, 1);
    EXPECT_TRUE(report->problems.empty());
}

TEST_F(VaultCheck, RunsBesideAnotherProcessWritingTheVault) {
    // Another process's share of the storage folder, and a write it has begun in the catalogue.
    auto other = StorageLock::acquire(storageDir());
    ASSERT_TRUE(other);
    // The lock may be granted as exclusive, which would not stand for one process among several,
    // so it is turned into a share first.
    if (other->exclusive()) {
        ASSERT_TRUE(other->share());
    }
    // Holds its uncommitted write until the test ends, so the check has to finish without writing
    // to the catalogue itself.
    testing::CatalogueWriter writer(storageDir() / kDatabaseFileName);
    auto report = CheckVault(db(), *kKeys);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_TRUE(report->problems.empty());
    EXPECT_EQ(storedFiles().size(), 2u);
}

TEST_F(VaultCheck, ARowWhoseKeysDoNotComeIsReportedAndNotOpened) {
    // The planted key row makes the check look for a key that the master-key-only snapshot cannot
    // supply. The container is intact, yet it is reported as damaged, with the detail text giving
    // the cause. The large file has no such row and still passes.
    query("INSERT INTO file_keys (file_id, generation, step, sealed_key) VALUES (?, 1, 1, ?)",
          {std::to_string(small), std::string(184, 'b')});
    auto report = CheckVault(db(), *kKeys);
    ASSERT_TRUE(report) << report.error().message;
    ASSERT_EQ(report->problems.size(), 1u);
    const VaultProblem& problem = report->problems.front();
    EXPECT_EQ(problem.kind, VaultProblemKind::DamagedContainer);
    EXPECT_EQ(problem.entryId, small);
    EXPECT_FALSE(problem.clearName);
    EXPECT_EQ(problem.detail, "no key for this file's level");
}

// The key differs from the one used for the imports, so neither the names nor the contents open.
// Each entry still yields one problem, the damaged container, and not a second one for its name.
TEST_F(VaultCheck, AWrongKeyFindsEveryContainerDamaged) {
    auto report = CheckVault(db(), *MasterKeyOnly(SecretBytes(32, 0x43)));
    ASSERT_TRUE(report) << report.error().message;
    ASSERT_EQ(report->problems.size(), 2u);
    for (const auto& problem : report->problems) {
        EXPECT_EQ(problem.kind, VaultProblemKind::DamagedContainer);
        EXPECT_FALSE(problem.clearName);
    }
}

}  // namespace
}  // namespace ark
