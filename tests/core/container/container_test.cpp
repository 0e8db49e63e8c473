/*
 * Checks sealed containers end to end against the real file system: sealing clear files, opening
 * them in order or at offsets, decrypting to a path, shredding, and creating uniquely named files.
 * Tests share a fixture that gives each one a fresh temporary folder and helpers that seal a byte
 * pattern and collect what comes out. Damage tests seal a good container, list its chunks while it
 * is still intact, alter the bytes, and then compare both the error and the clear bytes delivered
 * before it. Other tests count descriptors' read positions and sink calls to bound how far the
 * reader runs ahead. Parameter tables hold the cases, so a new case is usually a new table row
 * with its expected numbers.
 */
#include "core/container/container.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "core/container/chunk_pipeline.h"
#include "core/container/unique_file.h"
#include "core/crypto/crypto.h"
#include "core/files/decrypt_to_file.h"
#include "written_file_cases.h"

namespace ark {
namespace {

namespace fs = std::filesystem;

// Both keys have 32 bytes, the AES-256 length, so a container sealed with one and opened with the
// other gets past the key size check and fails at decryption instead.
const Bytes kContainerKey(32, 0x11);
const Bytes kOtherKey(32, 0x22);

// The i / 251 term shifts the pattern so that it does not repeat from chunk to chunk. Byte 0 is 0,
// while byte 65536, the first of the second chunk, is 5, because 31 * 65536 is 0 modulo 256 and
// 65536 / 251 is 261. Chunks delivered twice, swapped or misplaced therefore show up in a plain
// comparison.
Bytes patternBytes(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
    return bytes;
}

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty, which lets a test compare a target that must not
// exist with Bytes{}.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Needs four bytes from offset on and does not check for them. The bytes 00 01 00 10 give 65552,
// the length field of a full chunk.
std::uint32_t bigEndian32(const Bytes& bytes, std::size_t offset) {
    return std::uint32_t{bytes[offset]} << 24 | std::uint32_t{bytes[offset + 1]} << 16 |
           std::uint32_t{bytes[offset + 2]} << 8 | std::uint32_t{bytes[offset + 3]};
}

// Overwrites four bytes in place, highest first, so the vector must already reach offset + 4. The
// value 15 becomes 00 00 00 0F.
void putBigEndian32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    for (std::size_t k = 0; k < 4; ++k) {
        bytes[offset + k] = static_cast<std::uint8_t>(value >> (24 - 8 * k));
    }
}

// The length counts the sealed bytes after the field, tag included, but not the field's own four
// bytes. In a container of full chunks the second entry has offset 12 + 4 + 65552 = 65568.
struct Chunk {
    std::size_t offset;  // of its length field
    std::uint32_t length;
};

// Walks the length fields of a well-formed container.
std::vector<Chunk> chunksOf(const Bytes& container) {
    std::vector<Chunk> chunks;
    // The loop ends only by stepping to or past the end, and a cut length field would be read
    // beyond the vector. Callers therefore list the chunks before they damage the bytes.
    for (std::size_t offset = kNonceSize; offset < container.size();) {
        const std::uint32_t length = bigEndian32(container, offset);
        chunks.push_back({offset, length});
        offset += 4 + length;
    }
    return chunks;
}

// Looks at one level only, and the order of directory entries is unspecified. Compare the whole
// result only when a single name is expected; otherwise use its size.
std::vector<fs::path> filesIn(const fs::path& dir) {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    return names;
}

fs::perms permissionsOf(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "ark_container_XXXXXX").string();
        // mkdtemp writes the chosen name over the six X characters, so it needs a mutable buffer,
        // and dir_ is taken from that buffer only after the call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

class ContainerTest : public TempDirTest {
  protected:
    // Seals `clear` into a new container in the folder and returns its path.
    fs::path seal(const Bytes& clear) {
        const fs::path src = dir_ / "source.clear";
        writeFile(src, clear);
        auto sealed = EncryptFileStream(kContainerKey, src, dir_);
        // The source goes away before any check so that the folder holds just the containers.
        // Tests that count the files in dir_ rely on this.
        fs::remove(src);
        EXPECT_TRUE(sealed) << sealed.error().message;
        // A function that returns a value cannot use the ASSERT macros, so a failed seal is
        // recorded above and an empty path is returned before the result is dereferenced.
        if (!sealed) return {};
        EXPECT_EQ(sealed->clearSize, static_cast<std::int64_t>(clear.size()));
        EXPECT_EQ(sealed->path.parent_path(), dir_);
        EXPECT_TRUE(sealed->path.filename().string().starts_with("enc_"));
        EXPECT_TRUE(sealed->path.filename().string().ends_with(".dat"));
        return sealed->path;
    }

    struct Opened {
        Status status;
        Bytes output;
    };

    // Appends the chunks in the order the sink receives them, so a chunk out of order would spoil
    // the output. After a failure, output still holds what was delivered before it, which is what
    // the damage tests compare.
    Opened open(const fs::path& container, const Bytes& key = kContainerKey) {
        Opened opened;
        opened.status = DecryptFileStream(key, container, [&](std::span<const std::uint8_t> bytes) {
            opened.output.insert(opened.output.end(), bytes.begin(), bytes.end());
            return Status{};
        });
        return opened;
    }

    // Opened by DecryptFileAtOffsets into a buffer as long as the furthest chunk handed over.
    struct PlacedOpening {
        Result<std::uint64_t> total;
        Bytes output;
    };

    PlacedOpening openAtOffsets(const fs::path& container, const Bytes& key = kContainerKey) {
        PlacedOpening opened;
        std::mutex mutex;
        opened.total = DecryptFileAtOffsets(
            key, container, [&](std::span<const std::uint8_t> bytes, std::uint64_t offset) {
                // The sink may be called by several workers at once and in any chunk order. The
                // lock covers both the resize, which can move the buffer, and the copy into it.
                std::lock_guard lock(mutex);
                // Grows the buffer to the furthest end seen so far. A chunk that arrives before
                // its predecessors leaves zero bytes in the gap until they are placed.
                if (opened.output.size() < offset + bytes.size()) {
                    opened.output.resize(offset + bytes.size());
                }
                std::copy(bytes.begin(), bytes.end(), opened.output.begin() + offset);
                return Status{};
            });
        return opened;
    }

    // The chunks before a failure are all in place; chunks after it may be too.
    static void expectPrefixInPlace(const Bytes& output, const Bytes& clear, std::size_t bytes) {
        ASSERT_GE(output.size(), bytes);
        EXPECT_TRUE(std::equal(clear.begin(), clear.begin() + bytes, output.begin()));
    }
};

// containerSize is 12 bytes of base nonce plus, for each chunk, 4 bytes of length, the clear bytes
// and a 16-byte tag. One clear byte gives 12 + 4 + 1 + 16 = 33, and no clear bytes give just 12,
// with no chunk at all.
struct SizeCase {
    std::size_t clearSize;
    std::size_t containerSize;
    std::vector<std::uint32_t> chunkLengths;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SizeCase. Without it, a failure would print the parameter as raw bytes.
void PrintTo(const SizeCase& param, std::ostream* out) {
    *out << param.clearSize << " clear bytes";
}

class ContainerSizes : public ContainerTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ContainerSizes, LayoutAndRoundTrip) {
    const SizeCase& param = GetParam();
    const Bytes clear = patternBytes(param.clearSize);
    const fs::path container = seal(clear);

    const Bytes bytes = readFile(container);
    EXPECT_EQ(bytes.size(), param.containerSize);
    std::vector<std::uint32_t> lengths;
    for (const Chunk& chunk : chunksOf(bytes)) lengths.push_back(chunk.length);
    EXPECT_EQ(lengths, param.chunkLengths);

    // A finished container is readable by its owner and writable by nobody. Tests that want to
    // change one write a new file or remove the old one first.
    EXPECT_EQ(permissionsOf(container), fs::perms::owner_read);
    EXPECT_FALSE(fs::exists(container.string() + ".tmp"));

    const Opened opened = open(container);
    ASSERT_TRUE(opened.status) << opened.status.error().message;
    EXPECT_EQ(opened.output, clear);
}

TEST_P(ContainerSizes, OpensAtOffsetsToTheSameBytes) {
    // The total returned is compared with the clear size separately from the buffer, because the
    // buffer's length comes from the offsets handed to the sink and not from the reader's own
    // count.
    const Bytes clear = patternBytes(GetParam().clearSize);
    const PlacedOpening opened = openAtOffsets(seal(clear));
    ASSERT_TRUE(opened.total) << opened.total.error().message;
    EXPECT_EQ(*opened.total, clear.size());
    EXPECT_EQ(opened.output, clear);
}

// Full chunks, then a last one of lastClear clear bytes (none when 0).
std::vector<std::uint32_t> chunkLengths(std::size_t wholeChunks, std::uint32_t lastClear) {
    // 65552 is a full chunk of 65536 clear bytes plus its 16-byte tag. chunkLengths(16, 1) gives
    // sixteen times 65552 and then 17; chunkLengths(16, 0) stops after the sixteen, so a source
    // that ends on a chunk boundary must not get an empty last chunk.
    std::vector<std::uint32_t> lengths(wholeChunks, 65552);
    if (lastClear > 0) lengths.push_back(lastClear + 16);
    return lengths;
}

// Sizes around a chunk, around the sealing threads' batches of chunks, and past their whole ring.
INSTANTIATE_TEST_SUITE_P(
    Container, ContainerSizes,
    ::testing::Values(SizeCase{0, 12, {}}, SizeCase{1, 33, chunkLengths(0, 1)},
                      SizeCase{65536, 65568, chunkLengths(1, 0)},
                      SizeCase{65537, 65589, chunkLengths(1, 1)},
                      SizeCase{1048576, 1048576 + 332, chunkLengths(16, 0)},
                      SizeCase{1048577, 1048576 + 353, chunkLengths(16, 1)},
                      SizeCase{40 * 65536 + 3, 12 + 40 * 65556 + 23, chunkLengths(40, 3)},
                      SizeCase{300 * 65536 + 5, 12 + 300 * 65556 + 25, chunkLengths(300, 5)}),
    [](const auto& info) { return std::to_string(info.param.clearSize) + "ClearBytes"; });

// Opens single chunks directly with AesGcm, which pins the stored format independently of the
// reader. The chunk index is xored, big-endian, into the end of the base nonce: index 1 flips the
// low bit of byte 11, and index 256, which is 0x100, flips that of byte 10 instead. 257 full
// chunks and five bytes make 258 chunks, enough to reach index 256.
TEST_F(ContainerTest, ChunkNoncesDeriveFromTheBaseNonceAndTheChunkIndex) {
    const Bytes clear = patternBytes(257 * kChunkSize + 5);
    const Bytes container = readFile(seal(clear));
    const std::vector<Chunk> chunks = chunksOf(container);
    ASSERT_EQ(chunks.size(), 258u);

    std::array<std::uint8_t, kNonceSize> base;
    std::copy_n(container.begin(), kNonceSize, base.begin());
    auto gcm = AesGcm::create(kContainerKey);
    ASSERT_TRUE(gcm);

    struct NonceCase {
        std::size_t chunk;
        // The value kNonceSize lies past the last byte and means that nothing is flipped, as for
        // chunk 0, whose nonce is the base nonce itself.
        std::size_t flippedByte;  // of the base nonce, xored with 1
    };
    for (const NonceCase& c : {NonceCase{0, kNonceSize}, NonceCase{1, 11}, NonceCase{256, 10}}) {
        auto nonce = base;
        if (c.flippedByte < kNonceSize) nonce[c.flippedByte] ^= 1;
        const Chunk& chunk = chunks[c.chunk];
        // Skips the four length bytes; the ciphertext and its tag follow as one range, which is
        // how open takes them.
        const std::span<const std::uint8_t> sealed(container.data() + chunk.offset + 4,
                                                   chunk.length);
        Bytes out(chunk.length - kTagSize);
        ASSERT_TRUE(gcm->open(nonce, sealed, out)) << "chunk " << c.chunk;
        EXPECT_TRUE(std::equal(out.begin(), out.end(), clear.begin() + c.chunk * kChunkSize))
            << "chunk " << c.chunk;
    }
}

// Both seals use the same key and the same clear bytes. AES-GCM loses its protection when a nonce
// repeats under one key, and since chunk nonces depend only on the base nonce and the index, two
// containers with equal base nonces would repeat them.
TEST_F(ContainerTest, EveryContainerDrawsItsOwnBaseNonce) {
    const Bytes clear = patternBytes(100);
    const Bytes first = readFile(seal(clear));
    const Bytes second = readFile(seal(clear));
    EXPECT_NE(Bytes(first.begin(), first.begin() + kNonceSize),
              Bytes(second.begin(), second.begin() + kNonceSize));
}

TEST_F(ContainerTest, NewContainersNeverReplaceAnExistingOne) {
    std::vector<fs::path> containers;
    // Every container gets a different clear size, from 0 to 49, so one written over another would
    // be noticed when it is opened. All fifty are made before the first is opened, to let a late
    // overwrite show too.
    for (std::size_t i = 0; i < 50; ++i) containers.push_back(seal(patternBytes(i)));
    EXPECT_EQ(std::set<fs::path>(containers.begin(), containers.end()).size(), 50u);
    for (std::size_t i = 0; i < containers.size(); ++i) {
        EXPECT_EQ(open(containers[i]).output, patternBytes(i));
    }
    EXPECT_EQ(filesIn(dir_).size(), 50u);
}

// The size that counts is what was read and sealed: a procfs file claims 0 bytes but has more.
TEST_F(ContainerTest, ReportsTheBytesSealedNotTheSizeClaimed) {
    ASSERT_EQ(fs::file_size("/proc/self/status"), 0u);
    auto sealed = EncryptFileStream(kContainerKey, "/proc/self/status", dir_);
    ASSERT_TRUE(sealed) << sealed.error().message;
    EXPECT_GT(sealed->clearSize, 0);
    // The contents of the procfs file can change from one read to the next, so the reported size
    // is compared with what the container gives back and not with a second read of the source.
    EXPECT_EQ(static_cast<std::int64_t>(open(sealed->path).output.size()), sealed->clearSize);
}

// Nothing is left in the folder by a refused or stopped seal.
struct RefusedSeal {
    const char* name;
    // Builds the source inside the given folder and returns its path, which may name something
    // absent or something that is not a regular file.
    std::function<fs::path(const fs::path& dir)> source;
    const Bytes* key;
    bool stopped;
    // Matched as a part of the message, so it need not include the temporary folder's path.
    std::string error;
};

class RefusedSeals : public TempDirTest, public ::testing::WithParamInterface<RefusedSeal> {};

TEST_P(RefusedSeals, CreateNothing) {
    const RefusedSeal& param = GetParam();
    // The source and the store are separate folders, so that the store can be required to be
    // completely empty afterwards whatever the source case created.
    const fs::path sources = dir_ / "sources";
    const fs::path store = dir_ / "store";
    fs::create_directory(sources);
    fs::create_directory(store);
    const fs::path source = param.source(sources);
    std::stop_source stop;
    // The stop is requested before sealing starts, so the result does not depend on timing.
    if (param.stopped) stop.request_stop();
    // A FIFO with no writer would block a plain open for ever; the test would hang here.
    auto sealed = EncryptFileStream(*param.key, source, store, stop.get_token());
    ASSERT_FALSE(sealed);
    EXPECT_NE(sealed.error().message.find(param.error), std::string::npos)
        << sealed.error().message;
    EXPECT_TRUE(filesIn(store).empty());
}

const Bytes kNoKey;

INSTANTIATE_TEST_SUITE_P(
    Container, RefusedSeals,
    ::testing::Values(RefusedSeal{"MissingSource", [](const fs::path& d) { return d / "absent"; },
                                  &kContainerKey, false, "absent"},
                      RefusedSeal{"EmptyKey",
                                  [](const fs::path& d) {
                                      writeFile(d / "clear", patternBytes(10));
                                      return d / "clear";
                                  },
                                  &kNoKey, false, "crypto/aes: invalid key size 0"},
                      RefusedSeal{"Fifo",
                                  [](const fs::path& d) {
                                      EXPECT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
                                      return d / "fifo";
                                  },
                                  &kContainerKey, false, "not a regular file"},
                      RefusedSeal{"Folder", [](const fs::path& d) { return d; }, &kContainerKey,
                                  false, "not a regular file"},
                      RefusedSeal{"StopRequested",
                                  [](const fs::path& d) {
                                      writeFile(d / "clear", patternBytes(3 * kChunkSize));
                                      return d / "clear";
                                  },
                                  &kContainerKey, true, "stopped"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContainerTest, EmptyKeyIsRefusedWhenOpening) {
    const fs::path container = seal(patternBytes(10));
    // The braces build an empty key. Leaving the argument out would use kContainerKey and open the
    // container normally.
    const Opened opened = open(container, {});
    ASSERT_FALSE(opened.status);
    EXPECT_EQ(opened.status.error().message, "crypto/aes: invalid key size 0");
    EXPECT_TRUE(opened.output.empty());
}

TEST_F(ContainerTest, SinkFailureStopsTheStreamWithItsError) {
    const fs::path container = seal(patternBytes(3 * kChunkSize));
    int calls = 0;
    const Status status =
        DecryptFileStream(kContainerKey, container, [&](std::span<const std::uint8_t>) {
            // The second of three chunks is refused. The count must stay at 2, which shows that
            // the third chunk, though it may already be decrypted, is not handed over once the
            // sink has failed.
            return ++calls == 2 ? Status(fail("disk full")) : Status{};
        });
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "disk full");
    EXPECT_EQ(calls, 2);
}

// A container of three chunks (65536, 65536 and 100 clear bytes), damaged in one way each.
struct Damage {
    std::string name;
    // Receives the bytes to change and the chunk positions taken before the change, so an entry
    // can aim at a chunk even after it has resized the vector.
    std::function<void(Bytes&, const std::vector<Chunk>&)> apply;
    std::optional<std::string> error;  // none: opens without error
    // Counts clear bytes in whole chunks before the first bad one, since a chunk that fails to
    // open yields nothing. Damage in the second chunk leaves 65536, and damage in the third leaves
    // 131072.
    std::size_t clearBytesDelivered;
    const Bytes* key = &kContainerKey;
};

// Two rules of the format decide the expected errors. The end of the file where a length field
// would start is a normal end, so a cut there opens without error and gives fewer bytes; an end
// anywhere inside a field or chunk is "unexpected EOF". A base nonce with no bytes at all is
// "EOF", while eleven of its twelve bytes count as a partial read. Length fields that are too
// large or too small for a tag are reported like a failed decryption.
const std::vector<Damage> kDamages = {
    {"FlippedTagByteInSecondChunk",
     [](Bytes& c, const auto& chunks) { c[chunks[1].offset + 4 + chunks[1].length - 1] ^= 1; },
     "decryption failed", kChunkSize},
    {"FlippedCiphertextByteInFirstChunk",
     [](Bytes& c, const auto& chunks) { c[chunks[0].offset + 4 + 7] ^= 0x80; }, "decryption failed",
     0},
    {"FlippedBaseNonceByte", [](Bytes& c, const auto&) { c[5] ^= 1; }, "decryption failed", 0},
    {"CutInsideSecondChunk",
     [](Bytes& c, const auto& chunks) { c.resize(chunks[1].offset + 4 + 1000); }, "unexpected EOF",
     kChunkSize},
    {"CutInsideSecondLengthField",
     [](Bytes& c, const auto& chunks) { c.resize(chunks[1].offset + 2); }, "unexpected EOF",
     kChunkSize},
    {"CutInsideFirstLengthField", [](Bytes& c, const auto&) { c.resize(kNonceSize + 3); },
     "unexpected EOF", 0},
    {"CutAtBoundaryAfterSecondChunk",
     [](Bytes& c, const auto& chunks) { c.resize(chunks[2].offset); }, std::nullopt,
     2 * kChunkSize},
    {"CutRightAfterBaseNonce", [](Bytes& c, const auto&) { c.resize(kNonceSize); }, std::nullopt,
     0},
    {"SwappedFirstTwoChunks",
     [](Bytes& c, const auto& chunks) {
         // The first two chunks have the same sealed size, so the swap leaves the layout well
         // formed and both tags intact. Opening still fails at once, because each chunk now meets
         // the nonce of the other's index.
         std::swap_ranges(c.begin() + chunks[0].offset, c.begin() + chunks[1].offset,
                          c.begin() + chunks[1].offset);
     },
     "decryption failed", 0},
    {"LengthFieldOneAboveTheLargestChunk",
     [](Bytes& c, const auto& chunks) {
         putBigEndian32(c, chunks[1].offset, kMaxSealedChunk + 1);
         // Too few bytes follow: reading them would end in "unexpected EOF" instead.
         c.resize(chunks[1].offset + 4 + 1000);
     },
     "decryption failed", kChunkSize},
    {"LengthFieldAllOnes",
     [](Bytes& c, const auto& chunks) { putBigEndian32(c, chunks[0].offset, 0xFFFFFFFF); },
     "decryption failed", 0},
    {"LengthFieldShorterThanATag",
     [](Bytes& c, const auto& chunks) { putBigEndian32(c, chunks[2].offset, 15); },
     "decryption failed", 2 * kChunkSize},
    {"WrongKey", [](Bytes&, const auto&) {}, "decryption failed", 0, &kOtherKey},
    {"EmptyFile", [](Bytes& c, const auto&) { c.clear(); }, "EOF", 0},
    {"ElevenBytes", [](Bytes& c, const auto&) { c.resize(11); }, "unexpected EOF", 0},
};

void PrintTo(const Damage& damage, std::ostream* out) {
    *out << damage.name;
}

class DamagedContainer : public ContainerTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedContainer, FailsAtTheFirstAffectedChunk) {
    const Damage& damage = GetParam();
    const Bytes clear = patternBytes(2 * kChunkSize + 100);
    const fs::path original = seal(clear);
    Bytes bytes = readFile(original);
    damage.apply(bytes, chunksOf(bytes));
    // The altered bytes go to a new file because the sealed one has no write permission.
    const fs::path damaged = dir_ / "damaged.dat";
    writeFile(damaged, bytes);

    const Opened opened = open(damaged, *damage.key);
    if (damage.error) {
        ASSERT_FALSE(opened.status);
        EXPECT_EQ(opened.status.error().message, *damage.error);
    } else {
        EXPECT_TRUE(opened.status) << opened.status.error().message;
    }
    // An exact comparison: in-order delivery must give the intact chunks before the damage and not
    // one byte more. This holds also for the cuts that open without error.
    EXPECT_EQ(opened.output, Bytes(clear.begin(), clear.begin() + damage.clearBytesDelivered));
}

TEST_P(DamagedContainer, OpeningAtOffsetsFailsAtTheFirstAffectedChunk) {
    const Damage& damage = GetParam();
    const Bytes clear = patternBytes(2 * kChunkSize + 100);
    Bytes bytes = readFile(seal(clear));
    damage.apply(bytes, chunksOf(bytes));
    const fs::path damaged = dir_ / "damaged.dat";
    writeFile(damaged, bytes);

    const PlacedOpening opened = openAtOffsets(damaged, *damage.key);
    if (damage.error) {
        ASSERT_FALSE(opened.total);
        EXPECT_EQ(opened.total.error().message, *damage.error);
        // Only the prefix can be checked here, because workers may already have placed chunks that
        // lie behind the damaged one.
        expectPrefixInPlace(opened.output, clear, damage.clearBytesDelivered);
    } else {
        ASSERT_TRUE(opened.total) << opened.total.error().message;
        // After a cut at a chunk boundary the total reports the bytes that really came out: 131072
        // for the cut after the second chunk, and 0 when only the base nonce is left.
        EXPECT_EQ(*opened.total, damage.clearBytesDelivered);
        EXPECT_EQ(opened.output, Bytes(clear.begin(), clear.begin() + damage.clearBytesDelivered));
    }
}

// A long container damaged in several places: whichever chunk a worker finds bad first, the
// stream delivers every chunk before the lowest damaged one and fails there.
constexpr std::size_t kLongChunks = 40;

// The optional fields hold chunk indexes, and the three kinds of damage can be combined.
// chunksDelivered equals the lowest index damaged, and error is the one that this chunk alone
// would cause.
struct ManyDamages {
    std::string name;
    std::vector<std::size_t> flippedChunks;
    std::optional<std::size_t> cutInsideChunk;
    std::optional<std::size_t> oversizedLengthOfChunk;
    std::string error;
    std::size_t chunksDelivered;

    // Writes the container damaged into dir; returns its path.
    fs::path applyTo(Bytes bytes, const fs::path& dir) const {
        // The positions must be read from the intact bytes. After the length is overwritten or the
        // tail is cut, walking the fields would go astray.
        const std::vector<Chunk> chunks = chunksOf(bytes);
        for (const std::size_t index : flippedChunks) bytes[chunks[index].offset + 4 + 9] ^= 4;
        if (oversizedLengthOfChunk) {
            putBigEndian32(bytes, chunks[*oversizedLengthOfChunk].offset, kMaxSealedChunk + 1);
        }
        // The cut comes last because a flipped chunk may lie behind it. With a flip in chunk 33
        // and a cut in chunk 20, cutting first would leave the flip writing outside the vector.
        if (cutInsideChunk) bytes.resize(chunks[*cutInsideChunk].offset + 4 + 100);
        writeFile(dir / "damaged.dat", bytes);
        return dir / "damaged.dat";
    }
};

void PrintTo(const ManyDamages& damage, std::ostream* out) {
    *out << damage.name;
}

class DamagedLongContainer : public ContainerTest,
                             public ::testing::WithParamInterface<ManyDamages> {};

TEST_P(DamagedLongContainer, FailsAtTheLowestDamagedChunk) {
    const ManyDamages& damage = GetParam();
    const Bytes clear = patternBytes(kLongChunks * kChunkSize);
    // applyTo takes its bytes by value, so the damage is done to its own copy and the sealed file
    // stays intact beside damaged.dat.
    const fs::path damaged = damage.applyTo(readFile(seal(clear)), dir_);

    const Opened opened = open(damaged);
    ASSERT_FALSE(opened.status);
    EXPECT_EQ(opened.status.error().message, damage.error);
    EXPECT_EQ(opened.output,
              Bytes(clear.begin(), clear.begin() + damage.chunksDelivered * kChunkSize));
}

// Opening at offsets hands its chunks over eight to a slot: damage anywhere in a slot, or in a
// later slot, still fails at the lowest damaged chunk, and a file being written is never kept.
TEST_P(DamagedLongContainer, OpeningAtOffsetsFailsAtTheLowestDamagedChunk) {
    const ManyDamages& damage = GetParam();
    const Bytes clear = patternBytes(kLongChunks * kChunkSize);
    const fs::path damaged = damage.applyTo(readFile(seal(clear)), dir_);

    const PlacedOpening opened = openAtOffsets(damaged);
    ASSERT_FALSE(opened.total);
    EXPECT_EQ(opened.total.error().message, damage.error);
    expectPrefixInPlace(opened.output, clear, damage.chunksDelivered * kChunkSize);

    const fs::path target = dir_ / "out" / "long.bin";
    // The target gets a folder of its own so that an empty listing proves both that the target was
    // not created and that no temporary file remains; dir_ itself holds the two containers.
    fs::create_directory(target.parent_path());
    const Status status =
        DecryptFileToPath(kContainerKey, damaged, target, static_cast<std::int64_t>(clear.size()));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, damage.error);
    EXPECT_TRUE(filesIn(target.parent_path()).empty());
}

// With eight chunks to a slot, the rows cover damage within one slot and across several. Chunks 0
// to 3 share slot 0, while 3, 17 and 31 lie in slots 0, 2 and 3 and are listed out of order. Chunk
// 7 is the last of slot 0, and chunk 39 is the last of the container. Where a flip and a cut or
// bad length are combined, each order appears, so the error text shows which of the two was
// reported.
INSTANTIATE_TEST_SUITE_P(
    Container, DamagedLongContainer,
    ::testing::Values(
        ManyDamages{"FirstChunkOfMany", {0, 1, 2, 3}, {}, {}, "decryption failed", 0},
        ManyDamages{"ScatteredChunks", {31, 3, 17}, {}, {}, "decryption failed", 3},
        ManyDamages{"OnlyTheLastChunk", {39}, {}, {}, "decryption failed", 39},
        ManyDamages{"FlipBeforeACut", {25}, 38, {}, "decryption failed", 25},
        ManyDamages{"CutBeforeAFlip", {33}, 20, {}, "unexpected EOF", 20},
        ManyDamages{"OversizedLengthBeforeAFlip", {30}, {}, 12, "decryption failed", 12},
        ManyDamages{"FlipBeforeAnOversizedLength", {7}, {}, 30, "decryption failed", 7}),
    [](const auto& info) { return info.param.name; });

// How many bytes of the file behind fd the process has read so far.
std::size_t readPosition(const fs::path& file) {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // A descriptor can be closed between being listed and being looked up. read_symlink then
        // returns an empty path, which does not match, and the search goes on.
        if (fs::read_symlink(entry.path(), error) != file) continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        for (std::string line; std::getline(info, line);) {
            // The number follows a tab, which stoul skips as white space.
            if (line.starts_with("pos:")) return std::stoul(line.substr(4));
        }
    }
    ADD_FAILURE() << file << " is not open";
    return 0;
}

// Opening reads ahead of the sink by a fixed number of chunks only, and a sink that fails in the
// middle of a long container (as a stop request does) ends the stream there.
TEST_F(ContainerTest, OpeningReadsAFixedNumberOfChunksAheadOfTheSink) {
    constexpr std::size_t kChunks = 60;
    constexpr std::size_t kFailingCall = 25;
    const std::size_t held = ChunkPipeline::slotCountFor(ChunkPipeline::defaultWorkerCount());
    // The bound means something only if enough of the container is left at the failing call: 60 -
    // 25 = 35 chunks. On a machine whose worker count gives a longer pipeline the test stops here,
    // and kChunks has to grow.
    ASSERT_LT(held + 1, kChunks - kFailingCall);
    const fs::path container = seal(patternBytes(kChunks * kChunkSize));
    const std::size_t sealedChunkBytes = 4 + kMaxSealedChunk;

    std::size_t calls = 0;
    const Status status =
        DecryptFileStream(kContainerKey, container, [&](std::span<const std::uint8_t>) {
            ++calls;
            // Whole chunks read minus chunks delivered. The 12 bytes of base nonce disappear in
            // the division: with ten full chunks read, the fourth call sees 10 - 4 = 6 ahead. The
            // subtraction is unsigned, so a count below calls would wrap to a huge value and fail
            // the check.
            const std::size_t ahead = readPosition(container) / sealedChunkBytes - calls;
            EXPECT_LE(ahead, held) << "at chunk " << calls;
            return calls == kFailingCall ? Status(fail("stopped")) : Status{};
        });
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "stopped");
    EXPECT_EQ(calls, kFailingCall);
}

// Opening at offsets reads ahead of the chunks handed over by a fixed number of slots only, and a
// failing sink or a stop request ends it there.
struct PlacedEnding {
    const char* name;
    bool stops;  // else the sink fails
    std::string error;
};

class PlacedOpeningEnds : public ContainerTest,
                          public ::testing::WithParamInterface<PlacedEnding> {};

TEST_P(PlacedOpeningEnds, AFixedNumberOfChunksAfterTheSinkSaidSo) {
    constexpr std::size_t kChunks = 260;
    constexpr std::size_t kEndingChunk = 60;
    constexpr std::size_t kSlotChunks = ContainerWriter::kChunksPerSlot;
    const std::size_t held =
        ChunkPipeline::slotCountFor(ChunkPipeline::defaultWorkerCount()) * kSlotChunks;
    // Leaves room behind the ending chunk for everything that may be in flight. Otherwise the
    // container could simply run out, and the checks on reading ahead and on the number of calls
    // would prove nothing.
    ASSERT_LT(kEndingChunk + held + kSlotChunks, kChunks);
    const fs::path container = seal(patternBytes(kChunks * kChunkSize));
    const std::size_t sealedChunkBytes = 4 + kMaxSealedChunk;

    std::stop_source stop;
    // Atomic because the sink runs on several workers at once.
    std::atomic<std::size_t> handedOver = 0;
    const auto total = DecryptFileAtOffsets(
        kContainerKey, container,
        [&](std::span<const std::uint8_t>, std::uint64_t offset) -> Status {
            ++handedOver;
            // Dividing gives the chunk index because every chunk of this container is full.
            const std::size_t chunk = offset / kChunkSize;
            // The limit is counted from the first chunk of the slot, since slots are read as a
            // whole. With eight chunks to a slot, chunk 13 belongs to the slot that starts at 13 /
            // 8 * 8 = 8, so at most 8 + held chunks may have been read when it is handed over.
            EXPECT_LE(readPosition(container) / sealedChunkBytes,
                      chunk / kSlotChunks * kSlotChunks + held)
                << "at chunk " << chunk;
            if (chunk != kEndingChunk) return {};
            if (!GetParam().stops) return fail("disk full");
            stop.request_stop();
            // The sink itself reports success after asking for the stop, so the "stopped" error
            // has to come from the token and not from the sink.
            return {};
        },
        stop.get_token());
    ASSERT_FALSE(total);
    EXPECT_EQ(total.error().message, GetParam().error);
    // Slots already in the pipeline may still be handed over after the ending chunk, so the number
    // of calls is bounded and not exact.
    EXPECT_LT(handedOver, kEndingChunk + held + kSlotChunks);
}

INSTANTIATE_TEST_SUITE_P(Container, PlacedOpeningEnds,
                         ::testing::Values(PlacedEnding{"SinkFails", false, "disk full"},
                                           PlacedEnding{"StopRequested", true, "stopped"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The reader takes chunks of any length, not only the whole ones a writer makes: sealed here as
// the format says, with chunks of odd sizes in every slot, one of them empty.
TEST_F(ContainerTest, ChunksOfAnyLengthOpenEveryWay) {
    // The size 0 seals to a bare tag, so its length field is 16, the smallest accepted; 15 is
    // refused among the damage cases. The run of twenty full chunks carries the container past
    // several slots.
    std::vector<std::size_t> sizes = {100, kChunkSize, 1, 0, 30000};
    sizes.insert(sizes.end(), 20, kChunkSize);
    sizes.insert(sizes.end(), {7, kChunkSize - 1, 3});
    std::size_t clearSize = 0;
    for (const std::size_t size : sizes) clearSize += size;
    const Bytes clear = patternBytes(clearSize);

    Bytes container = GenerateRandomBytes(kNonceSize);
    auto gcm = AesGcm::create(kContainerKey);
    ASSERT_TRUE(gcm);
    std::size_t at = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::array<std::uint8_t, kNonceSize> nonce;
        std::copy_n(container.begin(), kNonceSize, nonce.begin());
        // Rebuilds the nonce rule by hand: the low byte of the index goes into the last nonce byte
        // and each higher byte one place further left. The shift is by 8 * k, as multiplication
        // binds tighter than >>.
        for (std::size_t k = 0; k < 8; ++k) nonce[kNonceSize - 1 - k] ^= std::uint8_t(i >> 8 * k);
        Bytes sealed(sizes[i] + kTagSize);
        ASSERT_TRUE(gcm->seal(nonce, std::span(clear).subspan(at, sizes[i]), sealed));
        // Makes room for the length field before the sealed bytes are appended, then fills in
        // those last four bytes.
        container.resize(container.size() + 4);
        putBigEndian32(container, container.size() - 4, static_cast<std::uint32_t>(sealed.size()));
        container.insert(container.end(), sealed.begin(), sealed.end());
        // The clear offset is a running sum and not the index times the chunk size. Here chunk 2
        // starts at 65636, and chunks 3 and 4 both start at 65637 because chunk 3 is empty. A
        // reader placing chunks at offsets must reach the same sums.
        at += sizes[i];
    }
    const fs::path path = dir_ / "odd.dat";
    writeFile(path, container);

    const Opened inOrder = open(path);
    ASSERT_TRUE(inOrder.status) << inOrder.status.error().message;
    EXPECT_EQ(inOrder.output, clear);
    const PlacedOpening atOffsets = openAtOffsets(path);
    ASSERT_TRUE(atOffsets.total) << atOffsets.total.error().message;
    EXPECT_EQ(*atOffsets.total, clear.size());
    EXPECT_EQ(atOffsets.output, clear);
    ASSERT_TRUE(DecryptFileToPath(kContainerKey, path, dir_ / "odd.bin",
                                  static_cast<std::int64_t>(clear.size())));
    EXPECT_EQ(readFile(dir_ / "odd.bin"), clear);
}

// Whatever the damage, a cut at a chunk boundary included, the target keeps its old bytes and no
// temporary file is left beside it.
TEST_P(DamagedContainer, DecryptingToAPathLeavesTheTargetAsItWas) {
    const Damage& damage = GetParam();
    const Bytes clear = patternBytes(2 * kChunkSize + 100);
    const fs::path container = seal(clear);
    Bytes bytes = readFile(container);
    damage.apply(bytes, chunksOf(bytes));
    // The sealed file is read-only, and opening it for writing would fail for an ordinary user.
    // Removing it needs permission on the folder only.
    fs::remove(container);
    writeFile(container, bytes);
    const fs::path out = dir_ / "out";
    fs::create_directory(out);
    writeFile(out / "report.txt", Bytes{'o', 'l', 'd'});

    const Status status = DecryptFileToPath(*damage.key, container, out / "report.txt",
                                            static_cast<std::int64_t>(clear.size()));
    ASSERT_FALSE(status);
    // The two cuts that open without error must fail here too, because fewer bytes come out than
    // the expected size given above. Only the failure is checked for them, since their table rows
    // hold no message.
    if (damage.error) {
        EXPECT_EQ(status.error().message, *damage.error);
    }
    EXPECT_EQ(readFile(out / "report.txt"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(filesIn(out), std::vector<fs::path>{"report.txt"});
}

INSTANTIATE_TEST_SUITE_P(Container, DamagedContainer, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return info.param.name; });

TEST_F(ContainerTest, DecryptingToAPathReplacesTheTargetOnlyWhenWhole) {
    const Bytes clear = patternBytes(kChunkSize + 7);
    const fs::path container = seal(clear);
    const fs::path out = dir_ / "out";
    fs::create_directory(out);
    writeFile(out / "a.bin", Bytes{1, 2, 3});
    // The mode is taken from the old target, because replacing the file must keep the permissions
    // it already had.
    const fs::perms before = permissionsOf(out / "a.bin");
    const auto size = static_cast<std::int64_t>(clear.size());

    ASSERT_TRUE(DecryptFileToPath(kContainerKey, container, out / "a.bin", size));
    EXPECT_EQ(readFile(out / "a.bin"), clear);
    EXPECT_EQ(permissionsOf(out / "a.bin"), before);

    // A wrong catalogue size, a stop request or a folder in the way: the old file stays.
    std::stop_source stop;
    // Requested after the successful decryption above, so only the refusal that carries this token
    // is affected.
    stop.request_stop();
    writeFile(out / "b.bin", Bytes{9});
    // The folder has an entry in it, so nothing could quietly remove it as empty and put the file
    // in its place.
    fs::create_directories(out / "taken" / "inside");
    struct Refusal {
        fs::path target;
        std::int64_t expected;
        std::stop_token stop;
        std::string error;
    };
    // The expected texts are parts of messages. A default-made stop token can never be triggered,
    // so each row has just one reason to fail.
    for (const Refusal& r : {Refusal{out / "b.bin", size + 1, {}, "catalogue says"},
                             Refusal{out / "b.bin", size, stop.get_token(), "stopped"},
                             Refusal{out / "taken", size, {}, "replace"},
                             Refusal{out / "absent" / "c.bin", size, {}, "No such file"}}) {
        const Status status =
            DecryptFileToPath(kContainerKey, container, r.target, r.expected, r.stop);
        ASSERT_FALSE(status) << r.target;
        EXPECT_NE(status.error().message.find(r.error), std::string::npos)
            << status.error().message;
    }
    EXPECT_EQ(readFile(out / "b.bin"), Bytes{9});
    EXPECT_EQ(filesIn(out).size(), 3u);  // a.bin, b.bin, taken
}

// The catalogue's size is a floor: a container holding more still comes out whole, one holding
// less (cut at a chunk boundary, say) is refused.
TEST_F(ContainerTest, CatalogueSizeIsTheLeastThatMustComeOut) {
    const Bytes clear = patternBytes(2 * kChunkSize + 3);
    const fs::path container = seal(clear);
    const auto size = static_cast<std::int64_t>(clear.size());
    const auto chunk = static_cast<std::int64_t>(kChunkSize);
    struct Case {
        std::int64_t catalogueSize;
        bool whole;
    };
    // The container yields 2 * 65536 + 3 = 131075 bytes. Sizes of 131075, 131074, 65536 and 0 are
    // all met, while 131076 is already one byte more than comes out.
    for (const Case c : {Case{size, true}, Case{size - 1, true}, Case{chunk, true}, Case{0, true},
                         Case{size + 1, false}, Case{size + chunk, false}}) {
        SCOPED_TRACE(c.catalogueSize);
        const fs::path target = dir_ / "out.bin";
        // Clears the output of the previous round, which would otherwise make a refused decryption
        // look as though it had written the file.
        fs::remove(target);
        const Status status = DecryptFileToPath(kContainerKey, container, target, c.catalogueSize);
        EXPECT_EQ(bool(status), c.whole);
        EXPECT_EQ(readFile(target), c.whole ? clear : Bytes{});
        if (!status) {
            EXPECT_NE(status.error().message.find("out.bin"), std::string::npos)
                << status.error().message;
        }
    }
}

class DecryptedFile : public ContainerTest,
                      public ::testing::WithParamInterface<testing::WrittenFileCase> {};

TEST_P(DecryptedFile, LandsAsAFileTheUserMadeWould) {
    const testing::WrittenFileCase& c = GetParam();
    // Some cases need links owned by another user, which takes root to create; they are skipped,
    // not failed, when that is not possible.
    if (c.plantsOthersLinks && !testing::shared_folder::canPlantOthersLinks()) {
        GTEST_SKIP() << testing::shared_folder::kNeedsRoot;
    }
    const Bytes clear = patternBytes(kChunkSize + 5);
    const fs::path container = seal(clear);
    const fs::path out = dir_ / "out";
    fs::create_directory(out);
    const fs::path landed = c.prepare(out);
    // Set after the container is sealed and the case prepared, so neither is affected by it, and
    // kept in force through the decryption and the checks that follow.
    const testing::ScopedUmask mask(c.umask);

    const Status status = DecryptFileToPath(kContainerKey, container, out / testing::kTargetName,
                                            static_cast<std::int64_t>(clear.size()));
    ASSERT_TRUE(status) << status.error().message;
    testing::expectWritten(c, out, landed, std::string(clear.begin(), clear.end()));
}

INSTANTIATE_TEST_SUITE_P(Container, DecryptedFile, ::testing::ValuesIn(testing::writtenFileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class OthersSharedFolderLink : public ContainerTest,
                               public ::testing::WithParamInterface<testing::RefusedLinkCase> {};

TEST_P(OthersSharedFolderLink, IsNotFollowedByADecryption) {
    if (!testing::shared_folder::canPlantOthersLinks()) {
        GTEST_SKIP() << testing::shared_folder::kNeedsRoot;
    }
    const Bytes clear = patternBytes(kChunkSize + 5);
    const fs::path container = seal(clear);
    const testing::RefusedLink planted = GetParam().prepare(dir_);

    const Status status =
        DecryptFileToPath(kContainerKey, container, planted.writeInto / testing::kTargetName,
                          static_cast<std::int64_t>(clear.size()));
    ASSERT_FALSE(status);
    testing::expectRefused(planted, dir_, status.error().message);
}

INSTANTIATE_TEST_SUITE_P(Container, OthersSharedFolderLink,
                         ::testing::ValuesIn(testing::refusedLinkCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Whatever goes wrong, the message names the file asked for and never the hidden one beside it.
TEST_F(ContainerTest, ErrorsNameTheFileAskedFor) {
    const Bytes clear = patternBytes(10);
    const fs::path container = seal(clear);
    const fs::path out = dir_ / "out";
    fs::create_directories(out / "folder.bin" / "inside");
    // The link points to its own name, so following it never reaches a file and opening it fails.
    fs::create_symlink("loop.bin", out / "loop.bin");
    struct Case {
        fs::path target;
        std::string error;
    };
    for (const Case& c :
         {Case{out / "folder.bin", "replace " + (out / "folder.bin").string()},
          Case{out / "loop.bin", "open " + (out / "loop.bin").string()},
          Case{out / "absent" / "x.bin", "create " + (out / "absent/x.bin").string()}}) {
        // The expected size 10 matches the container exactly, which leaves the target as the only
        // cause of failure.
        const Status status = DecryptFileToPath(kContainerKey, container, c.target, 10);
        ASSERT_FALSE(status) << c.target;
        EXPECT_TRUE(status.error().message.starts_with(c.error)) << status.error().message;
        EXPECT_EQ(status.error().message.find(".incoming-"), std::string::npos);
    }
    // The folder in the way must keep its contents, even though the decryption tried to take over
    // its name.
    EXPECT_EQ(filesIn(out / "folder.bin"), std::vector<fs::path>{"inside"});
    for (const auto& entry : fs::directory_iterator(out)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".incoming-"));
    }
}

TEST_F(ContainerTest, ContainerPathTakesOnlyPlainNames) {
    EXPECT_EQ(ContainerPath(dir_, "enc_1.dat").value(), dir_ / "enc_1.dat");
    // The backslash is an ordinary character in Linux file names but is refused all the same, as
    // are the empty name, the dot names and anything with a slash.
    for (const char* bad : {"", ".", "..", "../enc_1.dat", "a/enc_1.dat", "a\\b", "/etc/passwd"}) {
        EXPECT_FALSE(ContainerPath(dir_, bad)) << bad;
    }
}

TEST_F(ContainerTest, ProtectionModes) {
    const fs::path file = dir_ / "f";
    writeFile(file, patternBytes(1));
    // Starts from whatever mode the umask gave the new file, so both calls are checked for the
    // exact mode they set. Group and others get nothing in either state.
    ASSERT_TRUE(unprotectFile(file));
    EXPECT_EQ(permissionsOf(file), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(protectFile(file));
    EXPECT_EQ(permissionsOf(file), fs::perms::owner_read);
    EXPECT_FALSE(protectFile(dir_ / "absent"));
    EXPECT_FALSE(unprotectFile(dir_ / "absent"));
}

// The overwritten length is the number of whole mebibytes in the size plus one: 0 and 1000 bytes
// both give 1048576, and exactly 1048576 bytes already give two mebibytes.
struct ShredCase {
    std::size_t size;
    std::size_t overwritten;
};

class Shredding : public TempDirTest, public ::testing::WithParamInterface<ShredCase> {};

// A second hard link keeps the shredded inode visible after the name is removed.
TEST_P(Shredding, OverwritesWholeMebibytesWithRandomBytesThenRemoves) {
    const ShredCase& param = GetParam();
    const fs::path file = dir_ / "enc_1.dat";
    const fs::path witness = dir_ / "witness";
    // Filled with zeros so that bytes left as they were can be told from random ones by counting.
    writeFile(file, Bytes(param.size, 0));
    // Containers are stored without write permission, so shredding has to cope with a read-only
    // file.
    ASSERT_TRUE(protectFile(file));
    fs::create_hard_link(file, witness);

    const Status status = SecureDeleteFile(file);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_FALSE(fs::exists(file));

    const Bytes left = readFile(witness);
    // The witness has grown beyond the original size, which shows that the overwriting runs past
    // the old end of the file.
    ASSERT_EQ(left.size(), param.overwritten);
    const auto zeros = std::count(left.begin(), left.end(), 0);
    // Random bytes are zero about once in 256, or 4096 times per mebibyte, and the limit is twice
    // that, 8192. Chance alone practically never reaches it, while an untouched mebibyte would
    // have 1048576.
    EXPECT_LT(zeros, static_cast<std::ptrdiff_t>(left.size() / 128));  // random, not the zeros
}

INSTANTIATE_TEST_SUITE_P(Container, Shredding,
                         ::testing::Values(ShredCase{0, 1048576}, ShredCase{1000, 1048576},
                                           ShredCase{1048576, 2 * 1048576},
                                           ShredCase{1048577, 2 * 1048576}),
                         [](const auto& info) {
                             return std::to_string(info.param.size) + "Bytes";
                         });

TEST_F(ContainerTest, ShreddingAMissingFileFailsAndRemovesNothing) {
    writeFile(dir_ / "other", patternBytes(3));
    const Status status = SecureDeleteFile(dir_ / "absent");
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().message.find("absent"), std::string::npos);
    // The missing file must not be created by the attempt either, so the unrelated file has to be
    // the only entry.
    EXPECT_EQ(filesIn(dir_), std::vector<fs::path>{"other"});
}

using UniqueFileTest = TempDirTest;

// Cuts out what stands between prefix and suffix: enc_123.dat has 11 characters, less 4 and 4,
// which leaves 123. The name must really have both parts, since they are not checked here.
std::int64_t numberIn(const fs::path& path, std::string_view prefix, std::string_view suffix) {
    const std::string name = path.filename().string();
    return std::stoll(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

TEST_F(UniqueFileTest, ManyNamesInATightLoopNeverCollide) {
    std::set<fs::path> names;
    for (int i = 0; i < 2000; ++i) {
        auto path = CreateUniqueFile(dir_, "enc_", ".dat");
        ASSERT_TRUE(path) << path.error().message;
        EXPECT_EQ(path->parent_path(), dir_);
        // The set refuses a path it already holds, so a repeated name fails at the very call that
        // returned it.
        EXPECT_TRUE(names.insert(*path).second) << *path;
    }
    EXPECT_EQ(filesIn(dir_).size(), names.size());
    const fs::path& any = *names.begin();
    EXPECT_TRUE(any.filename().string().starts_with("enc_"));
    EXPECT_TRUE(any.filename().string().ends_with(".dat"));
    // The number is a clock reading in nanoseconds since the epoch. One in microseconds or
    // anything coarser would be at least a thousand times too small for this limit.
    EXPECT_GT(numberIn(any, "enc_", ".dat"), 1'600'000'000'000'000'000);
    EXPECT_EQ(permissionsOf(any), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::file_size(any), 0u);
}

TEST_F(UniqueFileTest, TakenNamesMoveOnToTheNextFreeNumber) {
    // Names for a few microseconds ahead exist already; a call made in that window must step past
    // all of them and leave them untouched. The clock cannot be set, so the call is timed to land
    // in the middle of the window and retried when it misses. Where reading the clock is slow (a
    // virtual machine, a sanitizer), the call reads it well after the test did: each miss
    // measures that delay, and the next try starts that much earlier.
    constexpr std::int64_t kTaken = 4096;
    const auto nowNs = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const auto nameOf = [&](std::int64_t n) {
        return dir_ / ("upload_" + std::to_string(n) + ".tmp");
    };
    // Creating 4096 files takes far longer than the 4096 nanoseconds they stand for, so the window
    // is placed 50 milliseconds ahead to let them all exist before the clock gets there.
    std::int64_t leadNs = 50'000'000;
    std::int64_t callDelayNs = 0;
    bool landedInWindow = false;
    for (int attempt = 0; attempt < 30 && !landedInWindow; ++attempt) {
        // Each try needs a fresh folder, because names from an earlier window and the file created
        // then would distort the next result.
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        const std::int64_t first = nowNs() + leadNs;
        for (std::int64_t n = first; n < first + kTaken; ++n) writeFile(nameOf(n), Bytes{7});
        // The files took longer to write than the lead allowed, so the window is already open or
        // gone. The try is dropped and the next one gets twice the lead.
        if (nowNs() >= first) {
            leadNs *= 2;
            continue;
        }
        // Aims at the middle, 2048 nanoseconds into the window, less the delay measured so far,
        // which leaves equal room for arriving early or late.
        const std::int64_t aim = first + kTaken / 2 - callDelayNs;
        // Polls the clock without sleeping, as a sleep would overshoot by more than the few
        // microseconds the window lasts.
        std::int64_t before = nowNs();
        while (before < aim) before = nowNs();
        auto path = CreateUniqueFile(dir_, "upload_", ".tmp");
        ASSERT_TRUE(path) << path.error().message;
        const std::int64_t got = numberIn(*path, "upload_", ".tmp");
        // Every number in the window belongs to an existing file, so getting one back would mean
        // that a taken name was handed out.
        ASSERT_FALSE(got >= first && got < first + kTaken) << got;
        // A call that starts inside the window must step through the rest of it and end at the
        // first free number, exactly 4096 after the start. Another number means that the clock was
        // read outside the window.
        landedInWindow = got == first + kTaken;
        // If the last reading was first + 2048 and the name came out as first + 10048, the delay
        // is 8000, and the next try aims 8000 nanoseconds earlier. The floor of 0 covers a clock
        // that was set back in between.
        if (!landedInWindow) callDelayNs = std::max<std::int64_t>(0, got - before);
        EXPECT_EQ(fs::file_size(*path), 0u);
        for (std::int64_t n = first; n < first + kTaken; ++n) {
            // The planted files hold a single 7, so one that was truncated or written over would
            // be noticed, whether or not this try hit the window.
            ASSERT_EQ(readFile(nameOf(n)), Bytes{7});
        }
    }
    EXPECT_TRUE(landedInWindow);
}

TEST_F(UniqueFileTest, MissingFolderIsAnError) {
    // The folder is expected to exist already; a missing one is reported and not created.
    auto path = CreateUniqueFile(dir_ / "absent", "enc_", ".dat");
    ASSERT_FALSE(path);
    EXPECT_NE(path.error().message.find("No such file"), std::string::npos);
}

}  // namespace
}  // namespace ark
