/*
 * Drives a ContainerWriter through create, append, and finish or abandon, then inspects the folder
 * and the raw bytes it leaves. The result has to match the chunk layout of EncryptFileStream
 * whatever the sizes of the appended pieces. While writing, two names exist: the claimed
 * destination, still empty, and the same name plus .tmp, which receives the nonce and the sealed
 * chunks until finish renames it. The helpers read that layout back, predict it from a clear size,
 * and decrypt it for comparison with the input.
 */
#include "core/container/container_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "core/container/chunk_pipeline.h"
#include "core/container/container.h"
#include "core/crypto/crypto.h"
#include "vault_fixture.h"

namespace ark {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

const Bytes kWriterKey(32, 0x33);

// Text that is easy to spot if it ever reaches a file in the clear.
Bytes recognisable(std::size_t size) {
    // The mark is 16 characters long, matching the modulo below, so buffers whose sizes are
    // multiples of 16 can be joined and still equal one longer recognisable buffer.
    constexpr std::string_view kMark = "CLEAR-TEXT-MARK-";
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(kMark[i % 16]);
    return bytes;
}

Bytes readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Looks for two whole repeats of the mark, beginning at its first letter. A clear run of 47 bytes
// must contain them, because at most 15 bytes pass before a repeat begins.
bool holdsMark(const fs::path& path) {
    const Bytes bytes = readBytes(path);
    const Bytes mark = recognisable(32);
    return std::search(bytes.begin(), bytes.end(), mark.begin(), mark.end()) != bytes.end();
}

// Walks the records after the nonce: a big-endian 4-byte length, then that many sealed bytes. Five
// clear bytes give the length 21, with a 16-byte tag, and the walk moves on by 25. Lengths are not
// compared with the bytes that remain, so a caller has to check the total size as well. A
// container holding just a nonce gives an empty list.
std::vector<std::uint32_t> sealedChunkLengths(const Bytes& container) {
    std::vector<std::uint32_t> lengths;
    for (std::size_t offset = kNonceSize; offset + 4 <= container.size();) {
        const std::uint32_t length =
            std::uint32_t{container[offset]} << 24 | std::uint32_t{container[offset + 1]} << 16 |
            std::uint32_t{container[offset + 2]} << 8 | std::uint32_t{container[offset + 3]};
        lengths.push_back(length);
        offset += 4 + length;
    }
    return lengths;
}

// What EncryptFileStream writes for a file of that size.
std::vector<std::uint32_t> expectedLengths(std::size_t clearSize) {
    // With 65536-byte chunks, 131077 clear bytes give two entries of kMaxSealedChunk and one of 5
    // + kTagSize. An exact multiple gets no short chunk at the end, and zero bytes give no chunk
    // at all.
    std::vector<std::uint32_t> lengths(clearSize / kChunkSize, kMaxSealedChunk);
    if (clearSize % kChunkSize != 0) lengths.push_back(clearSize % kChunkSize + kTagSize);
    return lengths;
}

Bytes decrypt(const fs::path& container) {
    Bytes out;
    const Status status =
        DecryptFileStream(kWriterKey, container, [&](std::span<const std::uint8_t> b) {
            out.insert(out.end(), b.begin(), b.end());
            return Status{};
        });
    EXPECT_TRUE(status) << status.error().message;
    return out;
}

std::vector<std::string> sortedNamesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // The iteration order of a directory is unspecified, so comparing with a fixed list needs the
    // sort.
    std::sort(names.begin(), names.end());
    return names;
}

struct AppendCase {
    // Becomes the suffix of the test name, so it must be unique in the suite and hold just
    // letters, digits or underscores.
    const char* name;
    std::vector<std::size_t> pieces;
};

class ContainerWriterAppends : public ::testing::TestWithParam<AppendCase> {};

TEST_P(ContainerWriterAppends, LayOutChunksLikeEncryptFileStream) {
    const std::vector<std::size_t>& pieces = GetParam().pieces;
    const std::size_t total = std::accumulate(pieces.begin(), pieces.end(), std::size_t{0});
    const Bytes clear = recognisable(total);
    TempDir dir;
    auto writer = ContainerWriter::create(kWriterKey, dir.path());
    ASSERT_TRUE(writer) << writer.error().message;
    const fs::path dst = writer->path();
    std::size_t offset = 0;
    for (const std::size_t piece : pieces) {
        // A piece of zero bytes is passed on too, so an empty append has to succeed without adding
        // a chunk.
        ASSERT_TRUE(writer->append(std::span(clear).subspan(offset, piece)));
        offset += piece;
    }
    auto sealed = writer->finish();
    ASSERT_TRUE(sealed) << sealed.error().message;
    EXPECT_EQ(sealed->clearSize, static_cast<std::int64_t>(total));
    EXPECT_EQ(sealed->path, dst);

    const Bytes container = readBytes(dst);
    EXPECT_EQ(sealedChunkLengths(container), expectedLengths(total));
    // Each chunk costs 20 bytes beyond its clear text, 4 for the length and 16 for the tag: 70000
    // clear bytes make two chunks and so 40 extra bytes.
    EXPECT_EQ(container.size(), kNonceSize + total + 20 * expectedLengths(total).size());
    EXPECT_EQ(fs::status(dst).permissions() & fs::perms::mask, fs::perms::owner_read);
    // A single name in the folder also shows that the .tmp file is gone after finish.
    EXPECT_EQ(sortedNamesIn(dir.path()), std::vector<std::string>{dst.filename().string()});
    EXPECT_FALSE(holdsMark(dst));
    EXPECT_TRUE(decrypt(dst) == clear);
}

// The pieces are chosen around the chunk boundary. PiecesAcrossBoundaries adds up to 201083 bytes,
// so however the pieces fall there must be three whole chunks and a last one of 4475 clear bytes.
INSTANTIATE_TEST_SUITE_P(
    ContainerWriter, ContainerWriterAppends,
    ::testing::Values(AppendCase{"Nothing", {}}, AppendCase{"EmptyAppends", {0, 0}},
                      AppendCase{"OneByte", {1}}, AppendCase{"OneWholeChunk", {65536}},
                      AppendCase{"ChunkInTwoPieces", {65535, 1}},
                      AppendCase{"PiecesAcrossBoundaries", {1, 65535, 1, 70000, 65536, 10}},
                      AppendCase{"TwoChunksAndABitInOne", {2 * 65536 + 5}},
                      AppendCase{"WholeChunksAfterAPartialOne", {100, 65536, 65536}},
                      AppendCase{"TunnelSizedPieces", {65536, 65536, 18928}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContainerWriter, NeverWritesClearBytes) {
    TempDir dir;
    const Bytes clear = recognisable(kChunkSize + 100);
    auto writer = ContainerWriter::create(kWriterKey, dir.path());
    ASSERT_TRUE(writer) << writer.error().message;
    const fs::path dst = writer->path();
    const fs::path tmp = dst.string() + ".tmp";
    EXPECT_EQ(fs::file_size(tmp), kNonceSize);

    ASSERT_TRUE(writer->append(std::span(clear).first(100)));
    EXPECT_EQ(fs::file_size(tmp), kNonceSize);  // waiting in memory, not written in the clear
    // These 65536 bytes complete the first chunk with 65436 of their own and leave 100 waiting, so
    // the temporary file may now hold sealed data.
    ASSERT_TRUE(writer->append(std::span(clear).subspan(100)));
    EXPECT_FALSE(holdsMark(tmp));
    EXPECT_EQ(fs::file_size(dst), 0u);  // the name is claimed, nothing is in it yet

    ASSERT_TRUE(writer->finish());
    EXPECT_TRUE(decrypt(dst) == clear);
}

// However long the stream, only a fixed number of chunks waits in memory; the rest is on disk.
TEST(ContainerWriter, WritesSealedChunksAFixedNumberBehindTheAppends) {
    const std::size_t chunkBytes = 4 + kMaxSealedChunk;
    // A whole file is sealed several chunks to a slot: still well within bounds.
    EXPECT_LT(ChunkPipeline::slotCountFor(ChunkPipeline::kMaxWorkers) *
                  ContainerWriter::kChunksPerSlot * chunkBytes,
              32u << 20);
    const std::size_t held = ChunkPipeline::slotCountFor(ChunkPipeline::defaultWorkerCount());
    TempDir dir;
    auto writer = ContainerWriter::create(kWriterKey, dir.path());
    ASSERT_TRUE(writer) << writer.error().message;
    const fs::path tmp = writer->path().string() + ".tmp";
    const Bytes chunk = recognisable(kChunkSize);
    // Going to three times the held count forces slots to be reused; a writer that kept everything
    // in memory would fail as soon as appended exceeds held.
    for (std::size_t appended = 1; appended <= 3 * held; ++appended) {
        ASSERT_TRUE(writer->append(chunk));
        // The division rounds down, so a chunk that is partly written does not count as written.
        const std::size_t written = (fs::file_size(tmp) - kNonceSize) / chunkBytes;
        // If held were 8, at least 2 chunks would have to be on disk after the tenth append.
        EXPECT_GE(written + held, appended) << appended << " chunks appended";
    }
    EXPECT_FALSE(holdsMark(tmp));
    auto sealed = writer->finish();
    ASSERT_TRUE(sealed) << sealed.error().message;
    EXPECT_EQ(sealed->clearSize, static_cast<std::int64_t>(3 * held * kChunkSize));
    EXPECT_TRUE(decrypt(sealed->path) == recognisable(3 * held * kChunkSize));
}

TEST(ContainerWriter, AbandonedOrDroppedWritersLeaveNothing) {
    TempDir dir;
    // A bystander in the same folder: cleaning up must remove the writer's own files and leave
    // this one with its content.
    const fs::path other = dir.path() / "enc_1.dat";
    std::ofstream(other).put('p');
    // More chunks than the writer holds, and a partial one: some are on disk, some are still
    // being sealed when the writer goes.
    const std::size_t chunks = ChunkPipeline::slotCountFor(ChunkPipeline::kMaxWorkers) + 3;
    const Bytes clear = recognisable(chunks * kChunkSize + 5);
    {
        auto writer = ContainerWriter::create(kWriterKey, dir.path());
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->append(clear));
        writer->abandon();
        EXPECT_FALSE(writer->append(clear));
        EXPECT_FALSE(writer->finish());
    }
    {
        auto writer = ContainerWriter::create(kWriterKey, dir.path());
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->append(clear));
    }
    // Checked after both scopes have closed, so the destructors have run for the abandoned writer
    // and for the one that was simply dropped.
    EXPECT_EQ(sortedNamesIn(dir.path()), std::vector<std::string>{"enc_1.dat"});
    EXPECT_EQ(readBytes(other), Bytes{'p'});
}

TEST(ContainerWriter, FinishedWriterTakesNoMore) {
    TempDir dir;
    auto writer = ContainerWriter::create(kWriterKey, dir.path());
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->append(recognisable(10)));
    ASSERT_TRUE(writer->finish());
    // Both refusals must also leave the finished container as it was, which the decryption below
    // confirms.
    EXPECT_FALSE(writer->append(recognisable(10)));
    EXPECT_FALSE(writer->finish());
    EXPECT_EQ(decrypt(writer->path()), recognisable(10));
}

TEST(ContainerWriter, CreateFailuresLeaveNothing) {
    TempDir dir;
    auto badKey = ContainerWriter::create({}, dir.path());
    ASSERT_FALSE(badKey);
    EXPECT_EQ(badKey.error().message, "crypto/aes: invalid key size 0");
    auto noFolder = ContainerWriter::create(kWriterKey, dir.path() / "absent");
    ASSERT_FALSE(noFolder);
    EXPECT_NE(noFolder.error().message.find("No such file"), std::string::npos);
    // Covers both failures: the bad key left no claimed name or temporary file behind, and the
    // missing folder was not created.
    EXPECT_TRUE(sortedNamesIn(dir.path()).empty());
}

TEST(ContainerWriter, FailedRenameRemovesTheTemporaryFile) {
    TempDir dir;
    auto writer = ContainerWriter::create(kWriterKey, dir.path());
    ASSERT_TRUE(writer);
    // Someone puts a non-empty folder where the claimed name was: a file cannot replace it.
    const fs::path dst = writer->path();
    fs::remove(dst);
    fs::create_directories(dst / "inside");
    // Less than a chunk, so these bytes are still in memory when finish is called; the append
    // succeeds and the error surfaces at the rename.
    ASSERT_TRUE(writer->append(recognisable(100)));
    auto sealed = writer->finish();
    ASSERT_FALSE(sealed);
    EXPECT_NE(sealed.error().message.find("rename"), std::string::npos);
    EXPECT_EQ(sortedNamesIn(dir.path()), std::vector<std::string>{dst.filename().string()});
}

}  // namespace
}  // namespace ark
