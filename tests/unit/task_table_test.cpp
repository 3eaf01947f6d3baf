// The task table on its own: tasks start in chunk order in free slots with a fresh state, not past the data's
// end; the file's path passing tasks releases the ended ones and cancels the running ones; and the lowest chunk
// still needed follows the running tasks and the next to start.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "chunk_ring.h"  // NONE: the chunk count while unknown
#include "task_table.h"

namespace novrek::engine {
namespace {

constexpr std::size_t SLOTS = 3;

class TaskTableTest : public ::testing::Test {
 protected:
  TaskTableTest() : table_(SLOTS, 16, 8) { table_.Start(); }

  // Starts tasks while StartNext gives them: their numbers.
  std::vector<uint64_t> StartAll(uint64_t total_chunks, uint64_t current_task = 0) {
    std::vector<uint64_t> started;
    while (table_.MayStart(total_chunks)) {
      Slot* slot = table_.StartNext(total_chunks, current_task);
      if (slot == nullptr) {
        ADD_FAILURE() << "MayStart said yes, StartNext no";
        break;
      }
      started.push_back(slot->task);
    }
    EXPECT_EQ(table_.StartNext(total_chunks, current_task), nullptr);
    return started;
  }

  void Finish(uint64_t task) { table_.Find(task)->finished = true; }

  TaskTable table_;
};

TEST_F(TaskTableTest, StartsTasksInChunkOrderNotPastTheDataEndNorBeyondTheSlots) {
  const struct {
    uint64_t total_chunks;
    std::vector<uint64_t> started;
  } cases[] = {
      {NONE, {0, 1, 2}},
      {5, {0, 1, 2}},
      {2, {0, 1}},
      {1, {0}},
      {0, {0}},  // an empty input still has task 0, which meets its end
  };
  for (const auto& c : cases) {
    table_.Start();
    EXPECT_EQ(StartAll(c.total_chunks), c.started) << "of " << c.total_chunks << " chunks";
  }
}

TEST_F(TaskTableTest, AStartedTaskBeginsAtItsChunkAndOnlyTaskZeroHasItsHeadDone) {
  StartAll(NONE, 1);
  for (uint64_t t = 0; t < SLOTS; ++t) {
    Slot* slot = table_.Find(t);
    ASSERT_NE(slot, nullptr) << t;
    EXPECT_TRUE(slot->in_use);
    EXPECT_EQ(slot->low_chunk, t);
    EXPECT_EQ(slot->target, t + 1);
    EXPECT_EQ(slot->head_done, t == 0) << "nobody stitches to task 0, so it has no head to wait for";
    EXPECT_EQ(slot->current.load(), t == 1) << t;
  }
  EXPECT_EQ(table_.Find(SLOTS), nullptr);
}

TEST_F(TaskTableTest, AReleasedSlotTakesTheNextTaskWithAFreshState) {
  StartAll(NONE);
  Slot* first = table_.Find(0);
  first->finished = first->dropped = first->end_of_data = true;
  first->record_count = 7;
  first->skip_until = first->output_end = 40;
  first->cancelled = true;
  first->produced = 40;
  first->consumed = 30;
  table_.Release(*first);
  EXPECT_EQ(table_.Find(0), nullptr);
  Slot* next = table_.StartNext(NONE, 3);
  ASSERT_EQ(next, first);  // the only free slot
  EXPECT_EQ(next->task, 3u);
  EXPECT_EQ(table_.Find(3), next);
  EXPECT_FALSE(next->finished || next->dropped || next->end_of_data || next->head_done || next->cancelled);
  EXPECT_EQ(next->record_count, 0u);
  EXPECT_EQ(next->skip_until, 0u);
  EXPECT_EQ(next->output_end, 0u);
  EXPECT_EQ(next->produced.load(), 0u);
  EXPECT_EQ(next->consumed.load(), 0u);
  EXPECT_TRUE(next->current.load());  // the writer waits for task 3
  EXPECT_EQ(next->ring, first->ring);  // its memory stays its own
}

TEST_F(TaskTableTest, ThePathDroppingTasksReleasesTheEndedCancelsTheRunningAndStartsNoneOfThem) {
  // Tasks 0 (current), 1 (ended) and 2 (running) in the three slots; the path goes past up to `limit`.
  const struct {
    uint64_t limit;
    bool one_released;
    bool two_cancelled;
    uint64_t next_task;  // started once a slot is free
  } cases[] = {
      {1, false, false, 3},  // nothing between the current task and the limit
      {2, true, false, 3},
      {3, true, true, 3},
      {6, true, true, 6},
  };
  for (const auto& c : cases) {
    table_.Start();
    StartAll(NONE);
    Finish(1);
    const TaskTable::Dropped dropped = table_.DropBelow(c.limit, 0);
    EXPECT_TRUE(dropped.moved);
    EXPECT_EQ(dropped.released, c.one_released) << c.limit;
    EXPECT_EQ(dropped.cancelled, c.two_cancelled) << c.limit;
    EXPECT_EQ(table_.Find(1) == nullptr, c.one_released) << c.limit;
    ASSERT_NE(table_.Find(2), nullptr) << "a running task keeps its slot until it ends";
    EXPECT_EQ(table_.Find(2)->cancelled.load(), c.two_cancelled) << c.limit;
    EXPECT_FALSE(table_.Find(0)->cancelled.load()) << "the current task is never dropped";
    const TaskTable::Dropped again = table_.DropBelow(c.limit, 0);
    EXPECT_FALSE(again.moved || again.released || again.cancelled) << c.limit;

    if (!c.one_released) table_.Release(*table_.Find(1));
    Slot* next = table_.StartNext(NONE, 0);
    ASSERT_NE(next, nullptr) << c.limit;
    EXPECT_EQ(next->task, c.next_task) << c.limit;
  }
}

TEST_F(TaskTableTest, ATaskThatEndsAfterItWasDroppedIsNotDroppedAgain) {
  StartAll(NONE);
  table_.DropBelow(3, 0);  // cancels task 2, which runs
  Finish(2);
  const TaskTable::Dropped dropped = table_.DropBelow(4, 0);
  EXPECT_FALSE(dropped.released || dropped.cancelled);
  EXPECT_NE(table_.Find(2), nullptr);  // the engine releases it as it ends
}

TEST_F(TaskTableTest, NeededFromIsTheLowestChunkARunningTaskOrTheNextToStartMayRead) {
  EXPECT_EQ(table_.NeededFrom(), 0u);
  StartAll(NONE);
  table_.Find(0)->low_chunk = 4;
  table_.Find(1)->low_chunk = 2;
  table_.Find(2)->low_chunk = 5;
  EXPECT_EQ(table_.NeededFrom(), 2u);
  Finish(1);
  EXPECT_EQ(table_.NeededFrom(), 3u) << "task 3, the next to start, reads from chunk 3";
  table_.DropBelow(9, 0);  // task 2 is cancelled but may still read until it sees it
  EXPECT_EQ(table_.NeededFrom(), 4u);
  Finish(0);
  EXPECT_EQ(table_.NeededFrom(), 5u);
  Finish(2);
  EXPECT_EQ(table_.NeededFrom(), 9u) << "the next to start is past the dropped tasks";
  EXPECT_FALSE(table_.AnyRunning());
}

TEST_F(TaskTableTest, CancelAllCancelsTheRunningTasksOnly) {
  StartAll(NONE);
  Finish(1);
  EXPECT_TRUE(table_.AnyRunning());
  table_.CancelAll();
  EXPECT_TRUE(table_.Find(0)->cancelled.load());
  EXPECT_FALSE(table_.Find(1)->cancelled.load());
  EXPECT_TRUE(table_.Find(2)->cancelled.load());
}

TEST_F(TaskTableTest, StartFreesEverySlotAndBeginsAgainAtTaskZero) {
  StartAll(NONE);
  table_.DropBelow(7, 0);
  table_.Start();
  EXPECT_EQ(table_.Find(0), nullptr);
  EXPECT_FALSE(table_.AnyRunning());
  EXPECT_EQ(table_.NeededFrom(), 0u);
  EXPECT_EQ(StartAll(NONE), (std::vector<uint64_t>{0, 1, 2}));
}

TEST(TaskTableMemory, EachSlotHasItsOwnRingAndRecordsInTheOneBuffer) {
  TaskTable table(SLOTS, 16, 8);
  table.Start();
  std::vector<uint8_t*> pieces;
  for (uint64_t t = 0; t < SLOTS; ++t) {
    Slot* slot = table.StartNext(NONE, 0);
    pieces.push_back(slot->ring);
    EXPECT_EQ(slot->records, slot->ring + 16);
    EXPECT_GE(slot->ring, table.Memory());
    EXPECT_LE(slot->records + 8, table.Memory() + table.MemorySize());
  }
  std::sort(pieces.begin(), pieces.end());
  for (std::size_t i = 1; i < pieces.size(); ++i) EXPECT_GE(pieces[i] - pieces[i - 1], 24);
}

}  // namespace
}  // namespace novrek::engine
