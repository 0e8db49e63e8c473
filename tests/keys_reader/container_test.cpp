// Every check of the container's layout: lengths, one nonce per chunk, nothing cut short, the
// clear size against the catalogue's.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "byte_strings.h"
#include "container.h"
#include "document_vectors.h"
#include "vault_fixture.h"

namespace level_reader {
namespace {

using test_bytes::Ascending;

const Bytes kKey = document_vectors::kDataKey;
// The twelve bytes c0 to cb, all different, so a nonce byte in the wrong place shows.
const Bytes kBaseNonce = Ascending(0xc0, 12);

// A sealed chunk as the container holds it: u32be length, ciphertext, tag.
Bytes Chunk(std::size_t clearSize, std::uint64_t nonceIndex, std::uint8_t fill) {
    // The sealed bytes come back with the nonce in front, which is why it is taken off the length
    // and the contents below.
    const Bytes sealed =
        SealWithNonce(kKey, ChunkNonce(kBaseNonce, nonceIndex), Bytes(clearSize, fill), {});
    // Counts ciphertext and tag but not the header itself: 5 clear bytes give 5 + 16 = 21.
    const std::size_t length = sealed.size() - kNonceSize;
    // Highest byte first: a full chunk's 65552 is 0x00010010, written as 00 01 00 10.
    const Bytes header{static_cast<std::uint8_t>(length >> 24),
                       static_cast<std::uint8_t>(length >> 16),
                       static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    // The nonce is left out because the reader works it out from the base nonce and the chunk's
    // place.
    return Concat({header, ByteView(sealed).subspan(kNonceSize)});
}

// The contents expected from chunks of these sizes and fill bytes, joined without headers or tags.
Bytes Clear(std::initializer_list<std::pair<std::size_t, std::uint8_t>> chunks) {
    Bytes clear;
    for (auto [size, fill] : chunks) clear.insert(clear.end(), size, fill);
    return clear;
}

TEST(ChunkNonce, XorsTheIndexIntoTheLastEightBytes) {
    EXPECT_EQ(ToHex(ChunkNonce(kBaseNonce, 0)), "c0c1c2c3c4c5c6c7c8c9cacb");
    EXPECT_EQ(ToHex(ChunkNonce(kBaseNonce, 1)), "c0c1c2c3c4c5c6c7c8c9caca");
    // The index goes in with its highest byte first: c4 ^ 01 = c5, c5 ^ 02 = c7, and so on to cb ^
    // 08 = c3. The first four bytes stay as they are.
    EXPECT_EQ(ToHex(ChunkNonce(kBaseNonce, 0x0102030405060708)), "c0c1c2c3c5c7c5c3cdcfcdc3");
}

// The container is a function, so its bytes are built when the case runs and not when the cases
// are registered. A null refusal means it must open.
struct ContainerCase {
    const char* name;
    std::function<Bytes()> container;
    std::int64_t fileSize;
    Bytes clear;          // what it opens to, when it opens
    const char* refusal;  // otherwise a piece of the reason
};

class ContainerTest : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(ContainerTest, OpensOnlyAWellFormedContainer) {
    const ark::testing::TempDir folder;
    const auto path = test_bytes::WriteFile(folder.path(), "enc_1.dat", GetParam().container());
    auto opened = OpenContainer(kKey, path, GetParam().fileSize);
    if (GetParam().refusal == nullptr) {
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(*opened, GetParam().clear);
    } else {
        ASSERT_FALSE(opened) << "opened to " << opened->size() << " bytes";
        // Only a piece of the message is looked for, so its wording may grow around that piece.
        EXPECT_NE(opened.error().find(GetParam().refusal), std::string::npos) << opened.error();
    }
}

// 65536 + 65536 + 5 = 131077 clear bytes, the size the cases below give for it.
Bytes ThreeChunks() {
    return Concat({kBaseNonce, Chunk(65536, 0, 'a'), Chunk(65536, 1, 'b'), Chunk(5, 2, 'c')});
}

// ThreeChunks opens with 131077 as the catalogue's size and is refused with 131076: sound chunks
// are not enough, the total must match exactly.
INSTANTIATE_TEST_SUITE_P(
    Layout, ContainerTest,
    ::testing::Values(
        ContainerCase{"EmptyFileIsTheBaseNonceAlone", [] { return kBaseNonce; }, 0, {}, nullptr},
        ContainerCase{"FullChunksAndATail", ThreeChunks, 131077,
                      Clear({{65536, 'a'}, {65536, 'b'}, {5, 'c'}}), nullptr},
        ContainerCase{"ShortChunksBeforeTheLast",
                      [] {
                          // Chunks before the last need not be full.
                          return Concat({kBaseNonce, Chunk(1, 0, 'a'), Chunk(2, 1, 'b')});
                      },
                      3, Clear({{1, 'a'}, {2, 'b'}}), nullptr},
        ContainerCase{"ShorterThanItsBaseNonce",
                      [] { return Bytes(kBaseNonce.begin(), kBaseNonce.begin() + 11); },
                      0,
                      {},
                      "shorter than its base nonce"},
        ContainerCase{"LengthCutShort",
                      [] {
                          // Two bytes are left where a length takes four.
                          return Concat({kBaseNonce, Chunk(5, 0, 'a'), Bytes{0, 0}});
                      },
                      5,
                      {},
                      "chunk length cut short"},
        ContainerCase{"ChunkCutShort",
                      [] {
                          Bytes bytes = ThreeChunks();
                          // The byte lost is the last of the third chunk's tag: its length says 21
                          // and 20 remain.
                          bytes.pop_back();
                          return bytes;
                      },
                      131077,
                      {},
                      "chunk cut short"},
        ContainerCase{"LastChunkDropped",
                      [] {
                          // Both remaining chunks are sound and in place, so only the comparison
                          // with the catalogue's size can tell that the third is gone.
                          return Concat({kBaseNonce, Chunk(65536, 0, 'a'), Chunk(65536, 1, 'b')});
                      },
                      131077,
                      {},
                      "131072 clear bytes, the catalogue says 131077"},
        ContainerCase{"LargerThanTheCatalogueSays", ThreeChunks, 131076, {}, "the catalogue says"},
        ContainerCase{"ChunksSwapped",
                      [] {
                          // Each chunk is sealed for the other's place, so the first one read
                          // already fails.
                          return Concat({kBaseNonce, Chunk(3, 1, 'b'), Chunk(3, 0, 'a')});
                      },
                      6,
                      {},
                      "chunk 0"},
        ContainerCase{"ChunkUnderAnotherChunksNonce",
                      [] {
                          // Chunk 0 opens; the second fails because it was sealed with index 0 and
                          // is read with index 1.
                          return Concat({kBaseNonce, Chunk(3, 0, 'a'), Chunk(3, 0, 'b')});
                      },
                      6,
                      {},
                      "chunk 1"},
        ContainerCase{"LengthZero",
                      [] {
                          return Concat({kBaseNonce, Bytes{0, 0, 0, 0}});
                      },
                      0,
                      {},
                      "chunk length 0 out of range"},
        ContainerCase{"EmptyChunk",
                      [] {
                          // A length of 16 is a tag without ciphertext. An empty file has no chunk
                          // at all, so this is refused although the clear size would match.
                          return Concat({kBaseNonce, Chunk(0, 0, 'a')});
                      },
                      0,
                      {},
                      "chunk length 16 out of range"},
        ContainerCase{"ChunkAboveTheLargest",
                      [] {
                          // 65537 + 16 = 65553, one more than a full chunk's 65552.
                          return Concat({kBaseNonce, Chunk(65537, 0, 'a')});
                      },
                      65537,
                      {},
                      "chunk length 65553 out of range"},
        ContainerCase{"ChangedByte",
                      [] {
                          Bytes bytes = ThreeChunks();
                          // The first ciphertext starts at 12 + 4 = 16, so byte 100 lies inside
                          // it. A byte from 12 to 15 would change the length instead and give
                          // another reason.
                          bytes[100] ^= 0x01;
                          return bytes;
                      },
                      131077,
                      {},
                      "chunk 0: cipher: message authentication failed"},
        ContainerCase{"ChangedBaseNonce",
                      [] {
                          Bytes bytes = ThreeChunks();
                          // Each chunk's nonce derives from these bytes, so the failure shows at
                          // the first chunk.
                          bytes[0] ^= 0x01;
                          return bytes;
                      },
                      131077,
                      {},
                      "chunk 0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContainerFile, AMissingContainerOrAnotherKeyIsRefused) {
    const ark::testing::TempDir folder;
    // No such file has been written to the folder yet.
    EXPECT_FALSE(OpenContainer(kKey, folder.path() / "enc_2.dat", 0));
    const auto path = test_bytes::WriteFile(folder.path(), "enc_1.dat", ThreeChunks());
    // The file and the size are those of the case that opens; only the key differs.
    EXPECT_FALSE(OpenContainer(Bytes(32, 0x21), path, 131077));
}

}  // namespace
}  // namespace level_reader
