#include "core/container/chunk_pipeline.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <latch>
#include <memory>
#include <string>
#include <thread>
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

// True once the thread sleeps in the kernel; for the thread dropping a pipeline whose workers are
// all inside a job, that is only in joining them, after it has told them to stop.
bool asleep(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto nameEnd = line.rfind(')');  // the name may hold spaces and parentheses
    return nameEnd != std::string::npos && line.size() > nameEnd + 2 && line[nameEnd + 2] == 'S';
}

// Dropping a pipeline whose ring is full of work not yet done returns once each worker has ended
// the chunk in hand; the chunks still queued are never handed to the job.
TEST_P(PipelineWorkers, DroppingWithWorkQueuedEndsAfterTheChunksInHand) {
    const std::size_t workers = GetParam();
    std::atomic<std::size_t> started{0};
    std::latch gate(1);
    auto pipeline = std::make_unique<ChunkPipeline>(kSlotBytes, workers,
                                                    [&](std::size_t, ChunkPipeline::Slot& slot) {
                                                        ++started;
                                                        gate.wait();
                                                        slot.size = 1;
                                                        return Status{};
                                                    });
    std::size_t queued = 0;
    while (!pipeline->full()) {
        (void)pipeline->fill();
        pipeline->submit();
        ++queued;
    }
    ASSERT_GT(queued, workers);
    while (started < workers) std::this_thread::yield();

    std::atomic<pid_t> dropper{0};
    std::atomic<bool> dropped{false};
    std::thread drop([&] {
        dropper = static_cast<pid_t>(::syscall(SYS_gettid));
        pipeline.reset();
        dropped = true;
    });
    while (dropper == 0) std::this_thread::yield();
    while (!dropped && !asleep(dropper)) std::this_thread::yield();
    gate.count_down();  // the jobs in hand end now, with the drop under way
    drop.join();

    EXPECT_EQ(started, workers);
}

INSTANTIATE_TEST_SUITE_P(ChunkPipeline, PipelineWorkers, ::testing::Values(0, 1, 2, 5),
                         [](const auto& info) { return std::to_string(info.param) + "Workers"; });

// Two chunks per worker keep every worker busy, plus the one being filled and the one being taken
// back. Without workers the owner does the jobs itself.
TEST(ChunkPipeline, RingHoldsTwoSlotsPerWorkerAndTwoMore) {
    const struct {
        std::size_t workers;
        std::size_t slots;
    } cases[] = {{0, 2}, {1, 4}, {2, 6}, {3, 8}, {5, 12}, {8, 18}};
    for (const auto& [workers, slots] : cases) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        ChunkPipeline pipeline(kSlotBytes, workers, markingJob());
        EXPECT_EQ(pipeline.slotCount(), slots);
        std::size_t submitted = 0;
        while (!pipeline.full()) {
            (void)pipeline.fill();
            pipeline.submit();
            ++submitted;
        }
        EXPECT_EQ(submitted, slots);
    }
}

// One worker per core, from 1 to 8.
TEST(ChunkPipeline, DefaultsToOneWorkerPerCoreUpToEight) {
    const std::size_t workers = ChunkPipeline::defaultWorkerCount();
    const std::size_t cores = std::thread::hardware_concurrency();
    EXPECT_EQ(workers, cores == 0 ? 1 : std::min<std::size_t>(cores, 8));
}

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
