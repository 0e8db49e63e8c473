/*
 * Runs downloads and uploads between a logged-in client and the tunnel server, and checks the
 * results at both ends: the local folder, and the server's catalogue and storage. The shared
 * fixture logs in a viewer of level 5 and names a download folder, so files of level 5 can be
 * fetched and one of level 7 is refused. Tests of failed transfers usually send another request
 * over the same connection, because chunks or replies left unread would be taken for its answer.
 * The parameterised suites run one scenario over a table of cases, such as a sink that fails at
 * different calls or a disk that runs short at different times.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <ostream>
#include <stop_token>
#include <thread>

#include "client_fixture.h"
#include "core/container/container.h"
#include "core/files/batch_names.h"
#include "protocol/client_replies.h"
#include "written_file_cases.h"

namespace ark::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using Progress = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The returned callback holds a reference to the vector, so the vector must outlive the transfer
// it is passed to.
TransferProgress recordInto(Progress& calls) {
    return [&calls](std::int64_t done, std::int64_t total) { calls.emplace_back(done, total); };
}

class Transfers : public ClientFixture {
  protected:
    void SetUp() override {
        ClientFixture::SetUp();
        // Level 5 is the dividing line for the tests below: files stored with level 5 reach this
        // user, those with level 7 do not.
        client = &loggedIn("vera", "viewer", 5);
        target = folder("downloads");
    }

    // The file stored under the only new catalogue entry after an upload.
    std::string roundTrip(std::int64_t id) {
        auto saved = downloadToFolder(*client, id, target);
        EXPECT_TRUE(saved) << saved.error().message;
        // A failed download gives a marker text instead of reading through an empty result, so the
        // caller's comparison fails as well and the test can go on.
        return saved ? readFile(*saved) : "<failed>";
    }

    // Needs at least one row in the catalogue: MAX over an empty table is NULL, which is no id.
    std::int64_t newestId() { return std::stoll(scalar("SELECT MAX(id) FROM files")); }

    // Not owned here. It is null until SetUp() has run, so a derived SetUp() must call this one
    // before using it.
    ark::TunnelClient* client = nullptr;
    std::filesystem::path target;
};

TEST_F(Transfers, DownloadWritesTheWholeFileAndReportsProgress) {
    // Two full chunks and a short one: 65536 + 65536 + 10 = 131082 bytes. The progress calls must
    // therefore report 65536, 131072 and 131082, each with the total 131082.
    const std::string content = patterned(2 * kChunkSize + 10);
    // The stored name holds both kinds of separator. Just the part after the last one, report.bin,
    // may become the local name.
    const std::int64_t id = storeFile("a/b\\report.bin", content, 5);
    writeFile(target / "report.bin", "an older file of that name");
    Progress calls;
    auto saved = downloadToFolder(*client, id, target, recordInto(calls));
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(*saved, target / "report.bin");
    EXPECT_EQ(readFile(*saved), content);
    // The older file was replaced in place: no numbered copy and no partial file may stay beside
    // it.
    EXPECT_THAT(filesIn(target), ElementsAre("report.bin"));
    const auto size = static_cast<std::int64_t>(content.size());
    EXPECT_THAT(calls,
                ElementsAre(std::pair{std::int64_t(kChunkSize), size},
                            std::pair{std::int64_t(2 * kChunkSize), size}, std::pair{size, size}));
}

TEST_F(Transfers, RefusedDownloadLeavesTheFolderAlone) {
    // Level 7 is above vera's 5, so the server refuses before the local file of the same name may
    // be touched.
    const std::int64_t id = storeFile("plans.txt", "above the viewer's level", 7);
    writeFile(target / "plans.txt", "mine");
    auto saved = downloadToFolder(*client, id, target);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "Access Denied");
    EXPECT_THAT(filesIn(target), ElementsAre("plans.txt"));
    EXPECT_EQ(readFile(target / "plans.txt"), "mine");
    EXPECT_TRUE(client->listFiles());
}

// The server ends the stream with an error in place of "eof" when the container is damaged.
TEST_F(Transfers, StreamErrorEndsTheFileWithoutATrace) {
    const std::int64_t id = storeFile("damaged.bin", patterned(3 * kChunkSize), 5);
    const auto container = storageDir() / storedFiles().front();
    // Cutting 100 bytes off the end damages the container behind the server's back, while its
    // catalogue entry stays and the download can still be asked for.
    rewrite(container, [](std::string& bytes) { bytes.resize(bytes.size() - 100); });
    writeFile(target / "damaged.bin", "mine");

    auto saved = downloadToFolder(*client, id, target);
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().message, kFailedDownload) << "the server's text is shown";
    EXPECT_THAT(filesIn(target), ElementsAre("damaged.bin"));
    EXPECT_EQ(readFile(target / "damaged.bin"), "mine");
    // The error has to be the last thing in the stream. If the client stopped too early or waited
    // for more, this list request would not get its own reply.
    auto files = client->listFiles();
    ASSERT_TRUE(files) << files.error().message;
    EXPECT_EQ(files->size(), 1u);
}

class DownloadedFile : public Transfers, public ::testing::WithParamInterface<WrittenFileCase> {};

// Runs one prepared state of the target folder together with one umask. The reported path must be
// the plain target name in each case, while expectWritten() also gets the path that prepare()
// returned.
TEST_P(DownloadedFile, LandsAsAFileTheUserMadeWould) {
    const WrittenFileCase& c = GetParam();
    if (c.plantsOthersLinks && !shared_folder::canPlantOthersLinks()) {
        GTEST_SKIP() << shared_folder::kNeedsRoot;
    }
    const std::string content = patterned(kChunkSize + 5);
    const std::int64_t id = storeFile(kTargetName, content, 5);
    const std::filesystem::path landed = c.prepare(target);
    // The umask belongs to the whole process, so it is set after the stored file and the prepared
    // folder exist. Set earlier, it would also shape the modes of the files that the case starts
    // from.
    const ScopedUmask mask(c.umask);

    auto saved = downloadToFolder(*client, id, target);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(*saved, target / kTargetName);
    expectWritten(c, target, landed, content);
}

INSTANTIATE_TEST_SUITE_P(Modes, DownloadedFile, ::testing::ValuesIn(writtenFileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class OthersSharedFolderLink : public Transfers,
                               public ::testing::WithParamInterface<RefusedLinkCase> {};

// The refused file's stream is still read to its end, so the same connection downloads it next.
TEST_P(OthersSharedFolderLink, IsNotFollowedByADownload) {
    if (!shared_folder::canPlantOthersLinks()) GTEST_SKIP() << shared_folder::kNeedsRoot;
    const std::string content = patterned(kChunkSize + 5);
    const std::int64_t id = storeFile(kTargetName, content, 5);
    // The download goes into planted.writeInto first and into target afterwards, so the second one
    // shows that the refusal came from the planted link and not from the stored file.
    const RefusedLink planted = GetParam().prepare(target);

    auto saved = downloadToFolder(*client, id, planted.writeInto);
    ASSERT_FALSE(saved);
    expectRefused(planted, target, saved.error().message);

    auto again = downloadToFolder(*client, id, target);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(readFile(*again), content);
}

INSTANTIATE_TEST_SUITE_P(Modes, OthersSharedFolderLink, ::testing::ValuesIn(refusedLinkCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A file the batch wrote keeps its place; one that was in the folder before is replaced.
TEST_F(Transfers, ABatchNumbersOnlyItsOwnClashes) {
    writeFile(target / "a.txt", "there before");
    const std::int64_t first = storeFile("x/a.txt", "first", 5);
    const std::int64_t refused = storeFile("a.txt", "refused", 7);
    const std::int64_t second = storeFile("y\\a.txt", "second", 5);
    const std::int64_t third = storeFile("a.txt", "third", 5);
    // One object serves the whole loop, which is how a later download learns the names that
    // earlier ones took. With a fresh object per call, the second a.txt would replace the first.
    BatchFileNames names;
    std::vector<std::string> saved;
    for (const std::int64_t id : {first, refused, second, third}) {
        auto path = downloadToFolder(*client, id, target, {}, &names);
        saved.push_back(path ? path->filename().string() : path.error().message);
    }
    // The first file replaces the a.txt that was there before, since the batch had not written
    // that one. The refused file uses up no number; if it did, the second file would become "a
    // (3).txt".
    EXPECT_THAT(saved, ElementsAre("a.txt", "Access Denied", "a (2).txt", "a (3).txt"));
    // The numbered names come first because a space sorts before a dot.
    EXPECT_THAT(filesIn(target), ElementsAre("a (2).txt", "a (3).txt", "a.txt"));
    EXPECT_EQ(readFile(target / "a.txt"), "first");
    EXPECT_EQ(readFile(target / "a (2).txt"), "second");
    EXPECT_EQ(readFile(target / "a (3).txt"), "third");
}

// The label is separate from the stored name because a test name may hold only letters, digits and
// underscores, which rules out names such as "..".
struct StoredName {
    const char* label;
    std::string name;
};

class UnusableName : public Transfers, public ::testing::WithParamInterface<StoredName> {};

TEST_P(UnusableName, IsRefusedAndTheStreamStillRead) {
    // One byte more than a chunk makes the stream two chunks long, so there is something left to
    // read after the name has been refused.
    const std::int64_t id = storeFile(GetParam().name, patterned(kChunkSize + 1), 5);
    // Taken after storeFile(), so that later differences come from the download. A name such as
    // ".." could lead out of the target folder, and looking at the target alone would miss that.
    const auto around = filesIn(dir.path());
    auto saved = downloadToFolder(*client, id, target);
    ASSERT_FALSE(saved);
    EXPECT_THAT(saved.error().message, HasSubstr("unusable file name"));
    EXPECT_THAT(filesIn(target), IsEmpty());
    EXPECT_EQ(filesIn(dir.path()), around);
    auto files = client->listFiles();
    ASSERT_TRUE(files) << files.error().message;
    EXPECT_EQ(files->size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Names, UnusableName,
                         ::testing::Values(StoredName{"Empty", ""}, StoredName{"Dot", "."},
                                           StoredName{"DotDot", ".."},
                                           StoredName{"SlashDotDot", "a/.."},
                                           StoredName{"BackslashDotDot", "b\\.."}),
                         [](const auto& info) { return std::string(info.param.label); });

// 65537 bytes make one full block and a block of a single byte, hence two progress calls and the
// catalogue entry "65537 5".
TEST_F(Transfers, UploadSendsFullBlocksAndComesBackWhole) {
    const std::string content = patterned(kChunkSize + 1);
    const auto source = folder("local") / "big.bin";
    writeFile(source, content);
    Progress calls;
    ASSERT_TRUE(client->uploadFile(source, 5, recordInto(calls)));
    const auto size = static_cast<std::int64_t>(content.size());
    EXPECT_THAT(calls,
                ElementsAre(std::pair{std::int64_t(kChunkSize), size}, std::pair{size, size}));
    EXPECT_EQ(scalar("SELECT file_size || ' ' || min_access_level FROM files"), "65537 5");
    EXPECT_EQ(roundTrip(newestId()), content);
}

// An empty file has no data to report progress for, but it still gets its catalogue entry and
// comes back as an empty file under its own name.
TEST_F(Transfers, EmptyUploadSendsNoChunk) {
    const auto source = folder("local") / "empty.txt";
    writeFile(source, "");
    Progress calls;
    ASSERT_TRUE(client->uploadFile(source, 1, recordInto(calls)));
    EXPECT_THAT(calls, IsEmpty());
    EXPECT_EQ(catalogueCount(), 1);
    EXPECT_EQ(roundTrip(newestId()), "");
    EXPECT_THAT(filesIn(target), ElementsAre("empty.txt"));
}

TEST_F(Transfers, UploadOfWhatIsNoFileSendsNothing) {
    auto missing = client->uploadFile(dir.path() / "missing.txt", 5);
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().message, HasSubstr("No such file"));
    auto folderUpload = client->uploadFile(folder("local"), 5);
    ASSERT_FALSE(folderUpload);
    EXPECT_THAT(folderUpload.error().message, HasSubstr("not a regular file"));
    // A pipe without a writer is refused at once instead of waiting for one.
    const auto pipe = folder("local") / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto pipeUpload = client->uploadFile(pipe, 5);
    ASSERT_FALSE(pipeUpload);
    EXPECT_EQ(
        pipeUpload.error().message,
        pipe.string() + ": not a regular file; pipes, sockets and devices cannot be uploaded");
    // The three refusals must leave no entry behind, and the list request after them shows that no
    // half-started upload is waiting on the connection.
    EXPECT_EQ(catalogueCount(), 0);
    EXPECT_TRUE(client->listFiles());
}

TEST_F(Transfers, UploadBeforeLoginIsRefused) {
    ark::TunnelClient& anonymous = connectClient();
    const auto source = folder("local") / "a.txt";
    writeFile(source, "a");
    auto refused = anonymous.uploadFile(source, 5);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kRefusedUpload);
    // The refusal ends the upload but not the connection, which answers the next request.
    EXPECT_TRUE(anonymous.listFiles());
    EXPECT_EQ(catalogueCount(), 0);
}

// A sink whose call number failAt (begin() is 0) fails, and that records every call it gets.
class FailingSink final : public DownloadSink {
  public:
    explicit FailingSink(std::size_t failAt) : failAt_(failAt) {}
    Status begin(const RemoteFileHeader&) override { return record("begin"); }
    Status write(std::span<const std::uint8_t> bytes) override {
        return record("write " + std::to_string(bytes.size()));
    }
    Status finish() override { return record("finish"); }
    // Recorded but unable to fail, as it returns nothing. It can follow a failed call, so it must
    // not be turned into another failure.
    void abandon() override { calls.emplace_back("abandon"); }
    std::vector<std::string> calls;

  private:
    Status record(std::string call) {
        calls.push_back(std::move(call));
        // The call is already in the list here, so size() - 1 is its own index. With failAt 2,
        // begin is 0, the first write is 1 and the second write is the one that fails.
        if (calls.size() - 1 == failAt_) return fail("disk full");
        return {};
    }
    std::size_t failAt_;
};

// A disk write that fails while later chunks are being read: the rest of the file is read and
// dropped, the sink's error is returned, and the connection stays in step.
struct FailedWrite {
    const char* name;
    std::size_t failAt;
    // The complete list of calls expected, including the failing one, so an extra write after the
    // failure would show.
    std::vector<std::string> calls;
    friend void PrintTo(const FailedWrite& c, std::ostream* out) { *out << c.name; }
};

class SinkFailure : public Transfers, public ::testing::WithParamInterface<FailedWrite> {};

TEST_P(SinkFailure, DropsTheRestAndKeepsTheConnection) {
    const FailedWrite& c = GetParam();
    const std::string content = patterned(4 * kChunkSize + 10);
    const std::int64_t id = storeFile("five.bin", content, 5);
    FailingSink sink(c.failAt);
    auto downloaded = client->download(id, sink);
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error().message, "disk full");
    EXPECT_EQ(sink.calls, c.calls);
    // The same file over the same connection: chunks left unread from the failed download would
    // spoil this one.
    EXPECT_EQ(roundTrip(id), content);
}

// The size is written out as a number, so a change of kChunkSize shows up here as a failure.
const std::string kFull = "write 65536";

// The content of 4 * 65536 + 10 bytes takes five writes, which are calls 1 to 5, and finish() is
// call 6. A sink whose begin() failed is not abandoned, as it never started; after a failed write
// or finish() it is.
INSTANTIATE_TEST_SUITE_P(
    Calls, SinkFailure,
    ::testing::Values(
        FailedWrite{"Begin", 0, {"begin"}},
        FailedWrite{"SecondWrite", 2, {"begin", kFull, kFull, "abandon"}},
        FailedWrite{"LastWrite", 5, {"begin", kFull, kFull, kFull, kFull, "write 10", "abandon"}},
        FailedWrite{
            "Finish", 6, {"begin", kFull, kFull, kFull, kFull, "write 10", "finish", "abandon"}}),
    [](const auto& info) { return info.param.name; });

// The disk reserve as the client meets it: in place of "ready" when the free space is short at
// the start, after the stream when it runs short while the stream comes in (another upload took
// it). Either way the client shows the server's text and its connection stays in step.
struct ShortDisk {
    const char* name;
    std::uint64_t freeAtStart;
    // Takes effect when the client asks for its second block. Equal to freeAtStart where the start
    // is already too short.
    std::uint64_t freeOnceSending;
    friend void PrintTo(const ShortDisk& c, std::ostream* out) { *out << c.name; }
};

class UploadReserve : public Transfers, public ::testing::WithParamInterface<ShortDisk> {
  protected:
    // The free-space source has to be in the options before the base SetUp() runs, because that
    // one ends with a client logged in, when the server is already up.
    void SetUp() override {
        freeBytes = GetParam().freeAtStart;
        options.diskReserve.freeBytes = [this](const std::filesystem::path&) {
            return Result<std::uint64_t>(freeBytes.load());
        };
        Transfers::SetUp();
    }
    // Atomic because the server reads it through the callback while the test's block source
    // changes it, possibly on another thread.
    std::atomic<std::uint64_t> freeBytes;
};

TEST_P(UploadReserve, RefusalIsShownAndTheConnectionStaysInStep) {
    constexpr std::size_t kBlocks = 48;  // 3 MiB: the server looks at the free space every MiB
    std::size_t blocks = 0;
    // The block source returns 0 once it has given 48 blocks, which ends the data. The announced
    // size of 48 * 65536 bytes fits as long as each block is asked for at full size.
    auto uploaded = client->upload("big.bin", kBlocks * kChunkSize, 5,
                                   [&](std::span<std::uint8_t> out) -> Result<std::size_t> {
                                       if (blocks == kBlocks) return std::size_t{0};
                                       // The space drops at the second block, well before the
                                       // sixteenth completes the first MiB, so the server's next
                                       // look at the disk already finds the lower value.
                                       if (++blocks == 2) freeBytes = GetParam().freeOnceSending;
                                       std::fill(out.begin(), out.end(), std::uint8_t('r'));
                                       return out.size();
                                   });
    ASSERT_FALSE(uploaded);
    EXPECT_EQ(uploaded.error().message,
              "The server's disk is nearly full: uploads must leave 1.0 GiB free. Ask the "
              "server's operator to free disk space, then upload again.");
    EXPECT_EQ(catalogueCount(), 0);
    // A refusal in mid-stream must also remove the part of the file that was already received, not
    // just leave out the catalogue entry.
    EXPECT_THAT(storedFiles(), IsEmpty());
    auto files = client->listFiles();
    ASSERT_TRUE(files) << files.error().message;
    EXPECT_THAT(*files, IsEmpty());
}

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// With exactly 1 GiB free, an upload of 3 MiB would eat into the reserve, so it is refused at the
// start. With 2 GiB it may begin, and then 1 GiB less one byte falls short of the reserve by that
// byte.
INSTANTIATE_TEST_SUITE_P(Disks, UploadReserve,
                         ::testing::Values(ShortDisk{"ShortAtTheStart", kGiB, kGiB},
                                           ShortDisk{"ShortOnceTheStreamComes", 2 * kGiB,
                                                     kGiB - 1}),
                         [](const auto& info) { return info.param.name; });

// Uploads that must leave nothing in the vault, and the connection still in step.
struct AbortedUpload {
    const char* name;
    std::string fileName;
    bool failReading;  // the local data fails after the first block
    bool cancel;       // a stop is requested after the first block
    std::string error;
    friend void PrintTo(const AbortedUpload& c, std::ostream* out) { *out << c.name; }
};

class UploadAbort : public Transfers, public ::testing::WithParamInterface<AbortedUpload> {};

// Whichever side ends the upload, neither a catalogue entry nor a stored file may remain, and the
// following list request must get its own reply.
TEST_P(UploadAbort, StoresNothing) {
    const AbortedUpload& c = GetParam();
    auto uploaded = uploadThreeBlocks(*client, c.fileName, c.failReading, c.cancel);
    ASSERT_FALSE(uploaded);
    EXPECT_EQ(uploaded.error().message, c.error);
    EXPECT_EQ(catalogueCount(), 0);
    EXPECT_THAT(storedFiles(), IsEmpty());
    auto files = client->listFiles();
    ASSERT_TRUE(files) << files.error().message;
    EXPECT_THAT(*files, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, UploadAbort,
    ::testing::Values(
        AbortedUpload{"Cancelled", "a.bin", false, true, std::string(kUploadCancelled)},
        AbortedUpload{"ReadFails", "a.bin", true, false, std::string(kLocalReadError)},
        // Refused by the server after "ready": its text, not a success.
        AbortedUpload{"NameRefused", "dir/..", false, false, "invalid file name"}),
    [](const auto& info) { return info.param.name; });

// Two threads share one connection: every exchange gets its own replies.
TEST_F(Transfers, ConcurrentExchangesNeverInterleave) {
    const std::string content = patterned(3 * kChunkSize + 5);
    const std::int64_t id = storeFile("shared.bin", content, 5);
    const auto source = folder("local") / "up.bin";
    writeFile(source, patterned(2 * kChunkSize));

    std::thread transfers([&] {
        for (int round = 0; round < 4; ++round) {
            EXPECT_EQ(roundTrip(id), content);
            EXPECT_TRUE(client->uploadFile(source, 1));
        }
    });
    for (int round = 0; round < 30; ++round) {
        auto files = client->listFiles();
        ASSERT_TRUE(files) << files.error().message;
        // Uploads may finish between two lists, so the count varies; the file stored at the
        // beginning is the one that is sure to be there.
        EXPECT_GE(files->size(), 1u);
    }
    transfers.join();
    // The stored file and the four uploads make five. The count is exact only after join(), when
    // no upload is still running.
    EXPECT_EQ(catalogueCount(), 5);
    EXPECT_TRUE(client->isOpen());
}

}  // namespace
}  // namespace ark::testing
