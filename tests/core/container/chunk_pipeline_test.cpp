#include "core/container/chunk_pipeline.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <vector>

namespace ark {
namespace {

// Each chunk carries its own index; the job adds its worker's mark to it.
constexpr std::size_t kSlotBytes = 8;
constexpr std::uint8_t kJobMark = 0x80;

ChunkPipeline::Job markingJob() {
    return [](std::size_t, ChunkPipeline::Slot& slot) {
        slot.buffer[0] |= kJobMark;
        slot.size = 1;
        return Status{};
    };
}

class PipelineWorkers : public ::testing::TestWithParam<std::size_t> {};

// The owner fills as far as the ring allows, then takes one back, as the container code does.
TEST_P(PipelineWorkers, EveryChunkComesBackOnceInOrder) {
    constexpr std::uint64_t kChunks = 100;
    ChunkPipeline pipeline(kSlotBytes, GetParam(), markingJob());
    EXPECT_EQ(pipeline.slotCount(), ChunkPipeline::slotCountFor(GetParam()));
    std::uint64_t filled = 0;
    std::vector<std::uint64_t> returned;
    while (returned.size() < kChunks) {
        while (filled < kChunks && !pipeline.full()) {
            ChunkPipeline::Slot& slot = pipeline.fill();
            EXPECT_EQ(slot.index, filled);
            slot.buffer[0] = static_cast<std::uint8_t>(filled++ % kJobMark);
            pipeline.submit();
        }
        ChunkPipeline::Slot& slot = pipeline.oldest();
        ASSERT_TRUE(slot.outcome);
        EXPECT_EQ(slot.size, 1u);
        EXPECT_EQ(slot.buffer[0], (slot.index % kJobMark) | kJobMark);
        returned.push_back(slot.index);
        pipeline.release();
    }
    EXPECT_TRUE(pipeline.empty());
    for (std::uint64_t i = 0; i < kChunks; ++i) EXPECT_EQ(returned[i], i);
}

// A chunk that failed before its job (a cut file) comes back with its failure, in its place.
TEST_P(PipelineWorkers, ChunksFailedBeforeTheirJobKeepTheirPlace) {
    ChunkPipeline pipeline(kSlotBytes, GetParam(), markingJob());
    pipeline.fill().buffer[0] = 1;
    pipeline.submit();
    (void)pipeline.fill();
    pipeline.submitFailed(Error{"cut"});

    ChunkPipeline::Slot& first = pipeline.oldest();
    ASSERT_TRUE(first.outcome);
    EXPECT_EQ(first.buffer[0], 1 | kJobMark);
    pipeline.release();
    ChunkPipeline::Slot& second = pipeline.oldest();
    ASSERT_FALSE(second.outcome);
    EXPECT_EQ(second.outcome.error().message, "cut");
    EXPECT_EQ(second.index, 1u);
}

// Dropping a pipeline whose ring is full of work not yet done ends its workers.
TEST_P(PipelineWorkers, DroppingWithWorkQueuedEnds) {
    ChunkPipeline pipeline(kSlotBytes, GetParam(), markingJob());
    while (!pipeline.full()) {
        (void)pipeline.fill();
        pipeline.submit();
    }
}

INSTANTIATE_TEST_SUITE_P(ChunkPipeline, PipelineWorkers, ::testing::Values(0, 1, 2, 5),
                         [](const auto& info) { return std::to_string(info.param) + "Workers"; });

// Chunk 0's job ends only after chunk 1's has failed: the owner still hears of chunk 0 first.
TEST(ChunkPipeline, TheLowestFailureComesBackFirst) {
    std::latch secondFailed(1);
    ChunkPipeline pipeline(kSlotBytes, 2, [&](std::size_t, ChunkPipeline::Slot& slot) {
        if (slot.index == 1) {
            secondFailed.count_down();
            return Status(fail("second"));
        }
        secondFailed.wait();
        return Status(fail("first"));
    });
    for (int i = 0; i < 2; ++i) {
        (void)pipeline.fill();
        pipeline.submit();
    }
    ChunkPipeline::Slot& slot = pipeline.oldest();
    EXPECT_EQ(slot.index, 0u);
    ASSERT_FALSE(slot.outcome);
    EXPECT_EQ(slot.outcome.error().message, "first");
}

}  // namespace
}  // namespace ark
