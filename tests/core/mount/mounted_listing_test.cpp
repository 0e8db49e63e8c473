/*
 * Checks how catalogue records become the names and entries of a mounted folder. A parameterised
 * table covers the naming of one file on its own, and a second test sends a whole list of records
 * through the listing, where clashes between names arise. The last test covers the conversion of
 * the stored added time to Unix seconds, which the listing gives as a file's modified time.
 */
#include "core/mount/mounted_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ark {
namespace {

struct ShownName {
    const char* name;
    std::string clear;
    std::string shown;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of the struct's bytes.
void PrintTo(const ShownName& c, std::ostream* out) {
    *out << c.name;
}

class MountedNames : public ::testing::TestWithParam<ShownName> {};

TEST_P(MountedNames, AreNamesAFileSystemHolds) {
    EXPECT_EQ(mountedName(GetParam().clear), GetParam().shown);
}

const std::string kLongName(300, 'a');
// 239 ASCII bytes, then a two-byte character across the cut at 240.
const std::string kCutInsideACharacter = std::string(239, 'b') + "\xc3\xa9" + "tail";

// In the last case the two-byte character fills bytes 240 and 241, so a cut at 240 would leave
// half of it; the name ends at 239 instead.
INSTANTIATE_TEST_SUITE_P(
    Table, MountedNames,
    ::testing::Values(ShownName{"Plain", "report.pdf", "report.pdf"},
                      ShownName{"Unicode", "Überblick 2025.odt", "Überblick 2025.odt"},
                      ShownName{"Slash", "a/b.txt", "a_b.txt"},
                      ShownName{"ControlCharacters", "tab\there\nline\x7f", "tab_here_line_"},
                      ShownName{"Empty", "", "_"}, ShownName{"Dot", ".", "_."},
                      ShownName{"DotDot", "..", "_.."},
                      ShownName{"HiddenKept", ".bashrc", ".bashrc"},
                      ShownName{"TooLong", kLongName, std::string(kLongestMountedName, 'a')},
                      ShownName{"CutBeforeACharacter", kCutInsideACharacter,
                                std::string(239, 'b')}),
    [](const auto& info) { return std::string(info.param.name); });

FileRecord record(std::int64_t id, std::string name, std::int64_t size = 10) {
    return FileRecord{.ID = id,
                      .OriginalName = std::move(name),
                      .StoredName = "enc_" + std::to_string(id) + ".dat",
                      .FileSize = size,
                      .MinAccessLevel = 1,
                      .AddedAt = "2025-01-31T09:15:02Z"};
}

TEST(MountedListingTest, RepeatedNamesAreNumberedByAscendingIdAndLockedEntriesLeftOut) {
    // As the catalogue lists them: newest first.
    const std::vector<FileRecord> records{record(5, "a.txt"), record(4, std::string(kLockedName)),
                                          record(3, "a (2).txt"), record(2, "a/b"),
                                          record(1, "a.txt", 70000)};
    const MountedListing listing = listMountedFiles(records);

    std::vector<std::pair<std::string, std::int64_t>> shown;
    for (const auto& [name, file] : listing) shown.emplace_back(name, file.id);
    // Taken by ascending id, 1 gets "a.txt", 2 becomes "a_b" and 3 keeps its own "a (2).txt". For
    // 5 both "a.txt" and "a (2).txt" are taken, so it moves on to "a (3).txt". The rows stand in
    // byte order of the names.
    const std::vector<std::pair<std::string, std::int64_t>> expected{
        {"a (2).txt", 3}, {"a (3).txt", 5}, {"a.txt", 1}, {"a_b", 2}};
    EXPECT_EQ(shown, expected);

    const MountedFile& first = listing.at("a.txt");
    EXPECT_EQ(first.size, 70000u);
    EXPECT_EQ(first.storedName, "enc_1.dat");
    EXPECT_EQ(first.modified, 1738314902);
}

// Text that does not parse in full gives 0, the same value as the epoch itself, so a caller cannot
// tell the two apart.
TEST(MountedListingTest, AddedTimeReadsRfc3339AndNothingElse) {
    EXPECT_EQ(addedTime("2025-01-31T09:15:02Z"), 1738314902);
    EXPECT_EQ(addedTime("1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(addedTime("2025-01-31 09:15:02"), 0);
    EXPECT_EQ(addedTime("2025-01-31T09:15:02Zjunk"), 0);
    EXPECT_EQ(addedTime(""), 0);
}

}  // namespace
}  // namespace ark
