/*
 * Imports clear files into a test vault and checks that the container in the folder and the row in
 * the catalogue agree. The success case follows one file from its source through sealing to
 * decryption, and the failure case breaks the import at three successive stages. After each
 * failure the storage folder must be empty.
 */
#include "core/files/file_import.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/container/container.h"
#include "hand_made_keys.h"
#include "vault_fixture.h"

namespace ark {
namespace {

namespace fs = std::filesystem;

const VaultKeys::Snapshot kImportKeys = MasterKeyOnly(SecretBytes(32, 0x55));

class FileImportTest : public testing::VaultFixture {
  protected:
    // Sources go to their own folder, so that storedFiles shows what the import itself wrote.
    fs::path clearFile(const std::string& name, const std::string& content) {
        const fs::path folder = dir.path() / "from";
        fs::create_directories(folder);
        std::ofstream(folder / name, std::ios::binary) << content;
        return folder / name;
    }
};

TEST_F(FileImportTest, SealsTheFileAndCataloguesItUnderItsLastPathElement) {
    const std::string content(70000, 'k');
    auto imported = ImportFile(db(), *kImportKeys, clearFile("report.pdf", content), 7);
    ASSERT_TRUE(imported) << imported.error().message;
    EXPECT_EQ(imported->size, 70000);

    auto files = db().GetFiles(10, *kImportKeys);
    // The size check makes front() below valid; on an error or an empty list the test ends here.
    ASSERT_TRUE(files && files->size() == 1);
    const FileRecord& entry = files->front();
    EXPECT_EQ(entry.ID, imported->id);
    EXPECT_EQ(entry.OriginalName, "report.pdf");
    EXPECT_EQ(entry.FileSize, 70000);
    EXPECT_EQ(entry.MinAccessLevel, 7);
    // Exactly one file is in storage and it bears the name the row gives, so no temporary file was
    // left beside it.
    EXPECT_EQ(storedFiles(), std::vector<std::string>{entry.StoredName});
    std::string opened;
    ASSERT_TRUE(DecryptFileStream(*kImportKeys->masterKey(), storageDir() / entry.StoredName,
                                  [&](auto bytes) {
                                      opened.append(bytes.begin(), bytes.end());
                                      return Status{};
                                  }));
    EXPECT_EQ(opened, content);
}

TEST_F(FileImportTest, AFailedImportLeavesNothingBehind) {
    // The same good source serves the second and third attempts, so their failures come from the
    // key and the catalogue. Dropping the table has to come last, as no import can be catalogued
    // after it.
    const fs::path source = clearFile("a.txt", "abc");

    // The source is gone.
    EXPECT_FALSE(ImportFile(db(), *kImportKeys, dir.path() / "missing.txt", 5));
    EXPECT_TRUE(storedFiles().empty());
    // A key the cipher refuses.
    EXPECT_FALSE(ImportFile(db(), testing::HandMadeKeys(SecretBytes{}), source, 5));
    EXPECT_TRUE(storedFiles().empty());
    // The container is sealed but the catalogue refuses its row.
    query("DROP TABLE files");
    EXPECT_FALSE(ImportFile(db(), *kImportKeys, source, 5));
    EXPECT_TRUE(storedFiles().empty());
}

}  // namespace
}  // namespace ark
