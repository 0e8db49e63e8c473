#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "tunnel_fixture.h"

namespace ark::testing {
namespace {

constexpr std::uint64_t kMiB = 1u << 20;
// The disk the fake query describes, and the reserve the tunnel keeps on it: uploads may fill
// 4 MiB of it, the database included.
constexpr std::uint64_t kDiskSize = 16 * kMiB;
constexpr std::uint64_t kReserve = 12 * kMiB;

// A disk of kDiskSize bytes that holds only the storage folder: its free space is what the
// folder's files leave, so it shrinks as an upload's container grows.
Result<std::uint64_t> freeOfSmallDisk(const std::filesystem::path& folder) {
    std::uint64_t used = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::error_code ignored;
        const auto size = std::filesystem::file_size(entry.path(), ignored);
        if (!ignored) used += size;
    }
    return used < kDiskSize ? kDiskSize - used : 0;
}

Result<std::uint64_t> freeSpaceUnknown(const std::filesystem::path&) {
    return fail("cannot read the free disk space: no such disk");
}

enum class Outcome { Stored, RefusedInPlaceOfReady, RefusedAfterTheStream };

struct ReserveCase {
    const char* name;
    std::uint64_t reserve;
    Result<std::uint64_t> (*freeBytes)(const std::filesystem::path&);
    std::int64_t declaredSize;
    std::size_t chunksSent;  // whole chunks, when the server asks for them
    Outcome outcome;
    // The refusal's text; empty: the reply is "ok".
    std::string_view error;
};

void PrintTo(const ReserveCase& c, std::ostream* out) {
    *out << c.name;
}

constexpr std::string_view kNearlyFull =
    "The server's disk is nearly full: uploads must leave 12.0 MiB free. Ask the server's "
    "operator to free disk space, then upload again.";

// Each case over each kind of connection: TLS carries the same frames, or binary chunks in place
// of the chunk messages.
class TunnelDiskReserve : public TunnelFixture,
                          public ::testing::WithParamInterface<std::tuple<ReserveCase, Carriage>> {
  protected:
    const ReserveCase& reserveCase() const { return std::get<0>(GetParam()); }
    void SetUp() override {
        options.diskReserve = {reserveCase().reserve, reserveCase().freeBytes};
        TunnelFixture::SetUp();
        addUser("alice", "pw", "viewer", 10);
    }
};

// Every outcome keeps the frame count the client expects, and the next exchange on the same
// connection gets its own answer.
TEST_P(TunnelDiskReserve, RefusesWhatWouldLeaveLessFreeAndKeepsTheExchangeInStep) {
    const ReserveCase& c = reserveCase();
    const std::string block = patterned(kChunkSize);
    auto client = connect(std::get<1>(GetParam()));
    ASSERT_EQ(client->exchange(loginRequest("alice", "pw")), R"({"role":"viewer","status":"ok"})");
    const std::vector<std::string> filesBefore = storedFiles();

    const std::string first = client->exchange(uploadFileRequest("big.bin", c.declaredSize, 1));
    if (c.outcome == Outcome::RefusedInPlaceOfReady) {
        EXPECT_EQ(first, errorMessage(c.error));
    } else {
        ASSERT_EQ(first, kReady);
        for (std::size_t i = 0; i < c.chunksSent; ++i) client->send(chunkMessage(bytesOf(block)));
        EXPECT_EQ(client->exchange(statusMessage(status::kEof)),
                  c.error.empty() ? std::string(kOk) : errorMessage(c.error));
    }

    const bool stored = c.outcome == Outcome::Stored;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM files"), stored ? "1" : "0");
    if (!stored) {
        EXPECT_EQ(storedFiles(), filesBefore);
    }
    const std::string listed = client->exchange(listFilesRequest());
    auto files = decodeFileList(listed);
    ASSERT_TRUE(files) << listed;
    EXPECT_EQ(files->size(), stored ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TunnelDiskReserve,
    ::testing::Combine(
        ::testing::Values(ReserveCase{"LeavingTheReserveFreeIsStored", kReserve, freeOfSmallDisk,
                                      std::int64_t{3 * kMiB}, 48, Outcome::Stored, ""},
                          ReserveCase{"DeclaredSizeEatingIntoTheReserveIsRefusedInPlaceOfReady",
                                      kReserve, freeOfSmallDisk, std::int64_t{5 * kMiB}, 0,
                                      Outcome::RefusedInPlaceOfReady, kNearlyFull},
                          ReserveCase{"StreamOutgrowingItsDeclaredSizeIsStoppedAtTheReserve",
                                      kReserve, freeOfSmallDisk, std::int64_t{kMiB}, 128,
                                      Outcome::RefusedAfterTheStream, kNearlyFull},
                          ReserveCase{"FreeSpaceThatCannotBeReadIsRefused", kReserve,
                                      freeSpaceUnknown, 1, 0, Outcome::RefusedInPlaceOfReady,
                                      "cannot read the free disk space: no such disk"},
                          ReserveCase{"NoReserveNeverLooksAtTheFreeSpace", 0, freeSpaceUnknown,
                                      std::int64_t{5 * kMiB}, 80, Outcome::Stored, ""}),
        ::testing::Values(Carriage::Plain, Carriage::Tls, Carriage::TlsBinary)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "Over" +
               carriageName(std::get<1>(info.param));
    });

}  // namespace
}  // namespace ark::testing
