/*
 * Seals known bytes into a container and checks that ranges read back match, at chunk edges, past
 * the end and around damage. The tests seal with EncryptFileStream(), sometimes alter the stored
 * bytes, then open a reader with the key, the clear size and a cache. Most use a fixture cache
 * without room, so that reads depend on the container itself; the last two tests look at caching.
 * The rule throughout is that a read gives the right bytes or an error, and that damage reaches
 * only the chunks it touches.
 */
#include "core/mount/container_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/container/container.h"
#include "core/container/container_io.h"
#include "core/crypto/crypto.h"
#include "vault_fixture.h"

namespace ark {
namespace {

namespace fs = std::filesystem;
using container_io::chunkStart;

const Bytes kReaderKey(32, 0x3c);

Bytes clearPattern(std::size_t size) {
    Bytes bytes(size);
    // The second term tells chunks apart. 65536 * 7 is a multiple of 256, so i * 7 alone would
    // repeat in each chunk; with it, byte 0 is 0 and byte 65536 is 1, and a chunk read from the
    // wrong place shows.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 65536);
    return bytes;
}

Bytes fileBytes(const fs::path& path) {
    // Stream buffer iterators take each byte as it is, while formatted reading would skip
    // whitespace.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void putFileBytes(const fs::path& path, const Bytes& bytes) {
    // Makes the container writable before it is truncated. The file must exist, as this overload
    // throws on a missing path.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A container of clear bytes in a temp folder, and readers of it.
class ContainerReaderTest : public ::testing::Test {
  protected:
    // The clear source is overwritten at each call; the container gets its path from the writer.
    // An empty path follows a recorded failure.
    fs::path seal(const Bytes& clear) {
        const fs::path source = dir.path() / "clear.bin";
        std::ofstream(source, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(clear.data()), std::streamsize(clear.size()));
        auto sealed = EncryptFileStream(kReaderKey, source, dir.path());
        EXPECT_TRUE(sealed) << sealed.error().message;
        return sealed ? sealed->path : fs::path();
    }

    // The size is the clear length the entry claims. It is passed apart from the container, so a
    // test can let the two disagree.
    std::optional<ContainerReader> reader(const fs::path& container, std::uint64_t size,
                                          std::span<const std::uint8_t> key = kReaderKey) {
        auto opened = ContainerReader::open(container, key, size, cache);
        if (!opened) {
            ADD_FAILURE() << opened.error().message;
            return std::nullopt;
        }
        return std::move(*opened);
    }

    // The bytes of [offset, offset + length), or the error's message.
    static Result<Bytes> readRange(const ContainerReader& from, std::uint64_t offset,
                                   std::size_t length) {
        Bytes out(length);
        auto got = from.read(offset, out);
        if (!got) return std::unexpected(got.error());
        // A read may give fewer bytes than asked for. Cutting the buffer keeps its unused zeros
        // from passing for data.
        out.resize(*got);
        return out;
    }

    testing::TempDir dir;
    // Capacity 0 leaves no room for opened chunks, so an earlier read cannot hide damage from a
    // later one.
    ChunkCache cache{0};
};

class ReaderWholeFile : public ContainerReaderTest,
                        public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ReaderWholeFile, ReadsAtOnceAndInPiecesAndEndsAtTheEntrysSize) {
    const Bytes clear = clearPattern(GetParam());
    const auto file = reader(seal(clear), clear.size());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), clear.size());

    // Asks for 100 bytes more than there are; the read must end at the size without an error.
    auto whole = readRange(*file, 0, clear.size() + 100);
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(*whole, clear);

    Bytes pieces;
    // 4093 does not divide the chunk size, so pieces straddle the boundaries: the one at 16 * 4093
    // = 65488 runs over byte 65536.
    for (std::uint64_t at = 0; at < clear.size(); at += 4093) {
        auto piece = readRange(*file, at, 4093);
        ASSERT_TRUE(piece) << piece.error().message;
        pieces.insert(pieces.end(), piece->begin(), piece->end());
    }
    EXPECT_EQ(pieces, clear);

    // Reading at the end or beyond it gives no bytes and is not an error. The largest offset also
    // tries the range arithmetic with a sum beyond the signed 64-bit limit.
    for (const std::uint64_t past : {std::uint64_t{clear.size()}, std::uint64_t{clear.size()} + 1,
                                     std::uint64_t{std::numeric_limits<std::int64_t>::max()}}) {
        auto nothing = readRange(*file, past, 10);
        ASSERT_TRUE(nothing) << nothing.error().message;
        EXPECT_TRUE(nothing->empty()) << "at " << past;
    }
}

// Empty, one byte, one byte either side of a full chunk, exactly one chunk, and several with a
// short last one.
INSTANTIATE_TEST_SUITE_P(Sizes, ReaderWholeFile,
                         ::testing::Values(0, 1, 65535, 65536, 65537, 3 * 65536 + 777),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

struct Range {
    const char* name;
    std::uint64_t offset;
    std::size_t length;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name in place of the
// raw bytes of the struct.
void PrintTo(const Range& range, std::ostream* out) {
    *out << range.name;
}

class ReaderRanges : public ContainerReaderTest, public ::testing::WithParamInterface<Range> {};

// 263144 bytes: four whole chunks and a fifth of 1000 bytes.
constexpr std::size_t kRangeFileSize = 4 * kChunkSize + 1000;

TEST_P(ReaderRanges, GiveTheBytesAtTheirPlace) {
    const Bytes clear = clearPattern(kRangeFileSize);
    const auto file = reader(seal(clear), clear.size());
    ASSERT_TRUE(file);
    const Range range = GetParam();
    auto got = readRange(*file, range.offset, range.length);
    ASSERT_TRUE(got) << got.error().message;
    // The inner minimum keeps the unsigned subtraction from wrapping for an offset past the end.
    // OverTheEnd starts 10 bytes before it and asks for 100, so 10 are expected.
    const std::size_t expected =
        std::min<std::size_t>(range.length, clear.size() - std::min(range.offset, clear.size()));
    EXPECT_EQ(*got, Bytes(clear.begin() + range.offset, clear.begin() + range.offset + expected));
}

// ChunkAndABitOnEachSide covers bytes 131062 to 196617: the last 10 of chunk 1, the whole of chunk
// 2 and the first 10 of chunk 3.
INSTANTIATE_TEST_SUITE_P(
    AtAndAcrossChunkBoundaries, ReaderRanges,
    ::testing::Values(Range{"FirstByte", 0, 1}, Range{"LastByteOfChunk0", 65535, 1},
                      Range{"TwoBytesAcrossBoundary", 65535, 2},
                      Range{"ExactlyChunk1", 65536, 65536},
                      Range{"ChunkAndABitOnEachSide", 2 * 65536 - 10, 65536 + 20},
                      Range{"ThreeChunksUnaligned", 100, 3 * 65536},
                      Range{"LastByte", kRangeFileSize - 1, 1},
                      Range{"OverTheEnd", kRangeFileSize - 10, 100}),
    [](const auto& info) { return std::string(info.param.name); });

// A container made wrong in one place: reads of the chunks from firstBad to lastBad fail, the
// others give their bytes.
struct Damage {
    const char* name;
    // Gets the whole stored container and may change its length.
    std::function<void(Bytes& container)> apply;
    // Both ends are included, so a single bad chunk has the same number twice.
    std::uint64_t firstBad;
    std::uint64_t lastBad;
    bool wrongKey = false;
};

void PrintTo(const Damage& damage, std::ostream* out) {
    *out << damage.name;
}

constexpr std::uint64_t kDamagedChunks = 6;  // the last one shorter

// Chunks are found by their place and not by adding up lengths, so a false length spoils chunk 3
// alone. A cut takes all that follows with it, hence the range up to the last chunk.
const Damage kDamages[] = {
    {"FlippedByteInChunk3", [](Bytes& c) { c[chunkStart(3) + 100] ^= 0x01; }, 3, 3},
    {"FlippedTagOfChunk3", [](Bytes& c) { c[chunkStart(4) - 1] ^= 0x80; }, 3, 3},
    {"CutInsideChunk3", [](Bytes& c) { c.resize(chunkStart(3) + 500); }, 3, kDamagedChunks - 1},
    {"CutAtTheStartOfChunk3", [](Bytes& c) { c.resize(chunkStart(3)); }, 3, kDamagedChunks - 1},
    {"CutInsideTheLengthOfChunk3", [](Bytes& c) { c.resize(chunkStart(3) + 2); }, 3,
     kDamagedChunks - 1},
    {"OversizedLengthOfChunk3", [](Bytes& c) { c[chunkStart(3) + 1] = 0xff; }, 3, 3},
    {"ChunkTooShortForItsPlace",
     [](Bytes& c) {
         // chunk 3's length says 16 bytes: a tag alone, where a whole chunk belongs
         c[chunkStart(3)] = 0;
         c[chunkStart(3) + 1] = 0;
         c[chunkStart(3) + 2] = 0;
         c[chunkStart(3) + 3] = 16;
     },
     3, 3},
    {"Chunks2And3Swapped",
     [](Bytes& c) {
         // Chunks 2 and 3 take the same room, so they trade places exactly. Each is intact in
         // itself; both must fail because a chunk is bound to its position.
         std::swap_ranges(c.begin() + chunkStart(2), c.begin() + chunkStart(3),
                          c.begin() + chunkStart(3));
     },
     2, 3},
    {"WrongKey", [](Bytes&) {}, 0, kDamagedChunks - 1, true},
};

class ReaderDamage : public ContainerReaderTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(ReaderDamage, FailsTheReadsThatTouchTheDamageOnly) {
    const Damage& damage = GetParam();
    const Bytes clear = clearPattern((kDamagedChunks - 1) * kChunkSize + 4321);
    const fs::path container = seal(clear);
    Bytes stored = fileBytes(container);
    damage.apply(stored);
    putFileBytes(container, stored);
    const auto file =
        reader(container, clear.size(), damage.wrongKey ? Bytes(32, 0x3d) : kReaderKey);
    // Opening succeeds for each entry of the table, even with the wrong key; the errors come with
    // the reads.
    ASSERT_TRUE(file);

    for (std::uint64_t index = 0; index < kDamagedChunks; ++index) {
        const bool bad = index >= damage.firstBad && index <= damage.lastBad;
        const std::uint64_t start = index * kChunkSize;
        // The second offset lies away from the flipped byte at 100 and must fail too, because the
        // tag covers the whole chunk. It also fits the last chunk, which has 4321 bytes.
        for (const std::uint64_t offset : {start, start + 1000}) {
            auto got = readRange(*file, offset, 10);
            if (bad) {
                EXPECT_FALSE(got) << "chunk " << index << " gave bytes";
            } else {
                ASSERT_TRUE(got) << "chunk " << index << ": " << got.error().message;
                EXPECT_EQ(*got, Bytes(clear.begin() + offset, clear.begin() + offset + 10));
            }
        }
    }
    // A range that runs into a bad chunk fails whole, and never hands back zeros for it.
    if (damage.firstBad > 0) {
        // Ten good bytes and ten bad ones. Damage from chunk 0 on is left out, since the offset
        // would wrap below zero.
        auto across = readRange(*file, damage.firstBad * kChunkSize - 10, 20);
        EXPECT_FALSE(across) << "a read across into chunk " << damage.firstBad << " gave bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ReaderDamage, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// The entry's size wins over the container's: of 131122 sealed bytes the reader gives 65543, which
// is chunk 0 and 7 bytes of chunk 1.
TEST_F(ContainerReaderTest, AContainerLongerThanItsEntryGivesTheEntrysBytesOnly) {
    const Bytes clear = clearPattern(2 * kChunkSize + 50);
    const auto file = reader(seal(clear), kChunkSize + 7);
    ASSERT_TRUE(file);
    auto got = readRange(*file, 0, clear.size());
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, Bytes(clear.begin(), clear.begin() + kChunkSize + 7));
}

// Unlike damage further in, a missing file or one of 5 bytes, too short for the nonce, is refused
// on opening.
TEST_F(ContainerReaderTest, AContainerMissingOrWithoutItsNonceDoesNotOpen) {
    EXPECT_FALSE(ContainerReader::open(dir.path() / "enc_1.dat", kReaderKey, 10, cache));
    const fs::path container = seal(clearPattern(100));
    putFileBytes(container, Bytes(5, 0));
    EXPECT_FALSE(ContainerReader::open(container, kReaderKey, 100, cache));
}

TEST_F(ContainerReaderTest, ChunksComeFromTheCacheOnceOpened) {
    // Room for four chunks, so the one chunk read first is not pushed out.
    ChunkCache shared(4);
    const Bytes clear = clearPattern(6 * kChunkSize);
    const fs::path container = seal(clear);
    auto opened = ContainerReader::open(container, kReaderKey, clear.size(), shared);
    ASSERT_TRUE(opened) << opened.error().message;
    auto first = readRange(*opened, 10, 20);
    ASSERT_TRUE(first);
    EXPECT_EQ(shared.size(), 1u);

    // Damaged on disk after it was opened: the held chunk still answers, the others do not.
    Bytes stored = fileBytes(container);
    // Spoils all six chunks, including the one held, so a right answer from chunk 0 can only come
    // from the cache.
    for (std::uint64_t index = 0; index < 6; ++index) stored[chunkStart(index) + 50] ^= 0x01;
    putFileBytes(container, stored);
    auto again = readRange(*opened, 10, 20);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, *first);
    // Chunk 1 was not read before the damage, so it has to come from the container and fails.
    EXPECT_FALSE(readRange(*opened, kChunkSize, 20));
}

TEST(ChunkCacheTest, KeepsTheMostRecentlyUsedChunksUpToItsCapacity) {
    ChunkCache cache(2);
    const auto key = [](std::uint64_t index) { return ChunkCache::Key{{}, index}; };
    const auto chunk = [](std::uint8_t value) {
        // The parentheses matter: this makes three bytes of the given value, not a list of two.
        return std::make_shared<const SecretBytes>(3, value);
    };
    cache.insert(key(0), chunk(0));
    cache.insert(key(1), chunk(1));
    // The lookup itself counts as use. Without it chunk 0 would be the oldest, and the next insert
    // would drop it instead of chunk 1.
    ASSERT_NE(cache.find(key(0)), nullptr);  // now the most recent
    cache.insert(key(2), chunk(2));
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.find(key(1)), nullptr);
    ASSERT_NE(cache.find(key(0)), nullptr);
    EXPECT_EQ(cache.find(key(0))->front(), 0);
    EXPECT_EQ(cache.find(key(2))->front(), 2);

    // The container's identity is part of the key, so readers of different containers can share
    // one cache without getting each other's chunks.
    ContainerIdentity other;
    other.baseNonce[0] = 1;
    EXPECT_EQ(cache.find(ChunkCache::Key{other, 0}), nullptr) << "another container's chunk 0";
}

}  // namespace
}  // namespace ark
