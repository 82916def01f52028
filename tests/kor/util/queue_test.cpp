/*
 * These tests drive two queues of opaque item pointers through their C functions. KorQueue is a
 * linked queue: a push returns the item or null when refused, a pop returns null when empty, nodes
 * can be unlinked from the middle, and a settable maximum refuses further pushes. KorRingQueue has
 * a fixed capacity set at creation and answers overflow with a result code. Both log "queue full"
 * once each time they fill, and their destroy variants either release the held items or leave them
 * to the caller.
 */
#include "kor/src/util/kor_queue.h"
#include "kor/src/util/kor_ring_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/sanitizer.h"
#include "kor/src/kor_result.h"
#include "tests/support/support.h"

#if GUI_ASAN || GUI_TSAN
// Under ASan or TSan the sanitizer's allocator serves malloc, so its own byte counter is read
// instead of mallinfo2.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

// Only the addresses are used: each is a distinct, non-null item, and the values are never read.
int g_tags[16];

// Valid for i from 0 to 15; the tests use at most 9.
void* Tag(int i) { return &g_tags[i]; }

TEST(KorQueue, PopsInPushOrder) {
  KorQueue* queue = KorQueueCreate();
  ASSERT_NE(queue, nullptr);
  // A null pop means empty, so null can never be an item, and pushing null is refused further
  // down.
  EXPECT_EQ(KorQueuePop(queue), nullptr);
  // A successful push answers with the item it was given.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(KorQueuePush(queue, Tag(i)), Tag(i));
  EXPECT_EQ(KorQueueCount(queue), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(KorQueuePop(queue), Tag(i));
  EXPECT_EQ(KorQueuePop(queue), nullptr);
  EXPECT_EQ(KorQueueCount(queue), 0);
  KorQueueDestroy(queue);
}

TEST(KorQueue, RemoveNodeUnlinksAnyNodeOfItsOwnQueue) {
  testsupport::LogCapture log;
  KorQueue* queue = KorQueueCreate();
  KorQueue* other = KorQueueCreate();
  for (int i = 0; i < 4; ++i) KorQueuePush(queue, Tag(i));
  KorQueuePush(other, Tag(9));
  // The head holds Tag(0), so this node holds Tag(1).
  KorQueueNode* second = KorQueueHead(queue)->next;
  EXPECT_EQ(KorQueueRemoveNode(queue, second), KOR_OK);
  // A node that belongs to another queue is answered NOT_FOUND and is not unlinked.
  EXPECT_EQ(KorQueueRemoveNode(queue, KorQueueHead(other)), KOR_ERR_NOT_FOUND);
  EXPECT_EQ(KorQueueRemoveNode(queue, nullptr), KOR_ERR_INVALID_ARGUMENT);
  // With Tag(1) gone the list is 0, 2, 3, so two steps from the head reach the tail, Tag(3).
  KorQueueNode* last = KorQueueHead(queue)->next->next;
  EXPECT_EQ(last->item, Tag(3));
  EXPECT_EQ(KorQueueRemoveNode(queue, last), KOR_OK);
  // Removing the head leaves Tag(2) alone.
  EXPECT_EQ(KorQueueRemoveNode(queue, KorQueueHead(queue)), KOR_OK);
  EXPECT_EQ(KorQueueCount(queue), 1);
  // Tag(3) was the tail, so this push only lands after Tag(2) if removing the tail moved the tail
  // back to Tag(2).
  EXPECT_EQ(KorQueuePush(queue, Tag(4)), Tag(4)) << "the tail link was mended";
  EXPECT_EQ(KorQueuePop(queue), Tag(2));
  EXPECT_EQ(KorQueuePop(queue), Tag(4));
  // A null queue and a null item are both refused with null.
  EXPECT_EQ(KorQueuePush(nullptr, Tag(0)), nullptr);
  EXPECT_EQ(KorQueuePush(queue, nullptr), nullptr);
  KorQueueDestroy(queue);
  KorQueueDestroy(other);
}

TEST(KorQueue, FullQueueRefusesAndSaysSoOnce) {
  testsupport::LogCapture log;
  KorQueue* queue = KorQueueCreate();
  // The limit is a plain field and can be set after creation.
  queue->maximum = 2;
  KorQueuePush(queue, Tag(0));
  KorQueuePush(queue, Tag(1));
  EXPECT_EQ(KorQueuePush(queue, Tag(2)), nullptr);
  EXPECT_EQ(KorQueuePush(queue, Tag(2)), nullptr);
  // The second refusal adds no log line: the message comes once per filling, not once per refusal.
  EXPECT_EQ(log.CountContaining("queue full"), 1u);
  KorQueuePop(queue);
  EXPECT_EQ(KorQueuePush(queue, Tag(2)), Tag(2));
  EXPECT_EQ(KorQueuePush(queue, Tag(3)), nullptr);
  // After a pop and a refill the queue is full again, so the next refusal logs a second time.
  EXPECT_EQ(log.CountContaining("queue full"), 2u);
  KorQueueDestroy(queue);
}

// Heap bytes in use, from the allocator in charge: a destroy's frees show as the drop.
size_t HeapInUse() {
#if GUI_ASAN || GUI_TSAN
  return __sanitizer_get_current_allocated_bytes();
#else
  // uordblks is the number of bytes in chunks that are currently allocated.
  return mallinfo2().uordblks;
#endif
}

// The items are far bigger than what the queue itself holds, so the drop counts them.
TEST(KorQueue, DestroyWithItemsFreesThemAndPlainDestroyLeavesThem) {
  // The division below rounds away the small node frees. For example, three items give 24576 bytes
  // plus a few node bytes, and dividing by 8192 gives 3.
  constexpr size_t kItemSize = 8192;
  constexpr size_t kItems = 3;
  const struct {
    const char* name;
    void (*destroy)(KorQueue*);
    size_t itemsFreed;
  } rows[] = {{"with items", KorQueueDestroyWithItems, kItems}, {"plain", KorQueueDestroy, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    KorQueue* queue = KorQueueCreate();
    ASSERT_NE(queue, nullptr);
    void* items[kItems] = {};
    for (void*& item : items) {
      item = KorMalloc(nullptr, kItemSize);
      ASSERT_EQ(KorQueuePush(queue, item), item);
    }
    const size_t before = HeapInUse();
    row.destroy(queue);
    const size_t after = HeapInUse();
    // This guards the unsigned subtraction below against wrapping if the heap grew.
    ASSERT_LE(after, before);
    EXPECT_EQ((before - after) / kItemSize, row.itemsFreed) << before - after << " bytes freed";
    // Plain destroy left the items allocated, so the test frees them itself.
    if (row.itemsFreed == 0) {
      for (void* item : items) KorFree(item);
    }
  }
  // Destroying a null queue must simply return.
  KorQueueDestroy(nullptr);
  KorQueueDestroyWithItems(nullptr);
}

TEST(KorQueue, ProducersAndConsumersAcrossThreadsKeepEachProducersOrder) {
  constexpr int kProducers = 3;
  constexpr int kItems = 2000;
  KorQueue* queue = KorQueueCreate();
  // Item value = producer * kItems + sequence + 1 (never null).
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([queue, p] {
      for (int i = 0; i < kItems; ++i) {
        // Dividing the value minus one by kItems recovers the producer. For example, producer 2,
        // item 5 gives 4006, and 4005 / 2000 = 2 with remainder 5.
        auto value = static_cast<uintptr_t>(p * kItems + i + 1);
        // A refused push returns null, so the producer yields and retries until the item is in.
        while (KorQueuePush(queue, reinterpret_cast<void*>(value)) == nullptr) {
          std::this_thread::yield();
        }
      }
    });
  }
  std::atomic<int> received{0};
  std::vector<std::vector<int>> seen(2);
  std::vector<std::thread> consumers;
  for (int c = 0; c < 2; ++c) {
    consumers.emplace_back([&, c] {
      // Both consumers stop once the shared total reaches 6000; one may keep yielding until the
      // other takes the last item.
      while (received.load() < kProducers * kItems) {
        void* item = KorQueuePop(queue);
        if (item == nullptr) {
          std::this_thread::yield();
          continue;
        }
        seen[static_cast<size_t>(c)].push_back(static_cast<int>(reinterpret_cast<uintptr_t>(item)) - 1);
        received.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (auto& t : consumers) t.join();
  std::vector<int> count(kProducers * kItems, 0);
  for (const auto& list : seen) {
    // Order is checked within each consumer's list only, since the two consumers' takes interleave
    // unpredictably.
    std::vector<int> last(kProducers, -1);
    for (int v : list) {
      ++count[static_cast<size_t>(v)];
      int p = v / kItems;
      EXPECT_GT(v % kItems, last[static_cast<size_t>(p)]) << "FIFO per producer";
      last[static_cast<size_t>(p)] = v % kItems;
    }
  }
  // Each value must arrive exactly once: none lost and none duplicated.
  for (int n : count) ASSERT_EQ(n, 1);
  EXPECT_EQ(KorQueueCount(queue), 0);
  KorQueueDestroy(queue);
}

TEST(KorRingQueue, TheNinthPushOfEightAnswersOverflow) {
  testsupport::LogCapture log;
  KorRingQueue* ring = KorRingQueueCreate(8);
  ASSERT_NE(ring, nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(KorRingQueuePush(ring, Tag(i)), KOR_OK) << i;
  EXPECT_TRUE(KorRingQueueIsFull(ring));
  // Unlike KorQueue, a ring push answers with a result code rather than the item.
  EXPECT_EQ(KorRingQueuePush(ring, Tag(8)), KOR_ERR_OVERFLOW);
  EXPECT_EQ(KorRingQueuePush(ring, Tag(8)), KOR_ERR_OVERFLOW);
  EXPECT_EQ(log.CountContaining("queue full"), 1u) << "logged when it becomes full";
  EXPECT_EQ(KorRingQueuePop(ring), Tag(0));
  EXPECT_FALSE(KorRingQueueIsFull(ring));
  // One pop frees room, so the ring now holds Tag(1) through Tag(8).
  EXPECT_EQ(KorRingQueuePush(ring, Tag(8)), KOR_OK);
  // Order across the wrap.
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(KorRingQueuePop(ring), Tag(i));
  EXPECT_EQ(KorRingQueuePop(ring), nullptr);
  EXPECT_FALSE(KorRingQueueIsFull(ring));

  EXPECT_EQ(KorRingQueuePush(ring, nullptr), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorRingQueuePush(nullptr, Tag(0)), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_FALSE(KorRingQueueIsFull(nullptr));
  // A capacity of zero yields no ring.
  EXPECT_EQ(KorRingQueueCreate(0), nullptr);
  // The ring is empty here, so a null callback has nothing to receive.
  KorRingQueueDestroyWithCallback(ring, nullptr);
}

// The counter is global because the callback is a capture-less lambda converted to a plain
// function pointer.
int g_handed = 0;

TEST(KorRingQueue, DestroyHandsEveryItemOver) {
  KorRingQueue* ring = KorRingQueueCreate(4);
  for (int i = 0; i < 3; ++i) KorRingQueuePush(ring, Tag(i));
  g_handed = 0;
  // The callback runs once for each held item: 3 items in a ring of capacity 4.
  KorRingQueueDestroyWithCallback(ring, [](void*) { ++g_handed; });
  EXPECT_EQ(g_handed, 3);
  ring = KorRingQueueCreate(2);
  KorRingQueuePush(ring, KorMalloc(nullptr, 8));
  KorRingQueueDestroy(ring);  // frees with KorFree; LeakSanitizer checks
}

}  // namespace
