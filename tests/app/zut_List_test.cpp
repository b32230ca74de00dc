/*
 * Exercises a doubly linked list of untyped pointers that is bounded by a head and a tail
 * sentinel. The fixture gives each test a fresh list and three ints whose addresses serve as
 * items; the tests own what the pointers refer to. GenericListNext takes nothing but the list, so
 * the position is kept between calls: GenericListFirst has to start a walk, and a nested walk over
 * the same list would disturb the outer one.
 */
#include "app/zut_List.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Moves the list's own position, so it must not be called in the middle of another walk. Null can
// end the loop because a null item is refused on insertion.
std::vector<void*> Items(generic_list* list) {
  std::vector<void*> items;
  for (void* item = GenericListFirst(list); item; item = GenericListNext(list))
    items.push_back(item);
  return items;
}

struct Entry {
  int key;
  int serial;
};

// Goes on past existing items that are not greater, so equal keys keep insertion order.
bool ByKey(void* existing, void* added) {
  // With < in place of <=, an added 5 would stop before an existing 5 and equal keys would come
  // out in reverse.
  return static_cast<Entry*>(existing)->key <= static_cast<Entry*>(added)->key;
}

class GenericListTest : public testing::Test {
 protected:
  void SetUp() override {
    GenericListInit(&list);
    ASSERT_NE(list, nullptr);
  }
  void TearDown() override { GenericListDispose(list); }
  generic_list* list = nullptr;
  int a = 1, b = 2, c = 3;
};

TEST_F(GenericListTest, StartsEmptyWithLinkedSentinels) {
  EXPECT_EQ(list->count, 0);
  EXPECT_EQ(list->head.next, &list->tail);
  EXPECT_EQ(list->tail.previous, &list->head);
  EXPECT_EQ(list->compare, nullptr);
  EXPECT_TRUE(Items(list).empty());
}

TEST_F(GenericListTest, AppendKeepsOrderAndRemoveTakesTheLastOccurrence) {
  GenericListAppend(&a, list);
  GenericListAppend(&b, list);
  GenericListAppend(&a, list);
  GenericListAppend(&c, list);
  EXPECT_EQ(list->count, 4);
  // Both nodes for &a hold the same pointer, so only the node's address can tell which occurrence
  // was removed.
  generic_list_node* firstA = list->head.next;
  EXPECT_EQ(GenericListRemove(&a, list), &a);
  EXPECT_EQ(Items(list), (std::vector<void*>{&a, &b, &c}));
  EXPECT_EQ(list->head.next, firstA);  // the earlier node is the one kept
  int absent = 9;
  EXPECT_EQ(GenericListRemove(&absent, list), nullptr);
  EXPECT_EQ(list->count, 3);
}

TEST_F(GenericListTest, InsertSortedKeepsEqualItemsInInsertionOrder) {
  list->compare = ByKey;
  // The serial is the insertion order. Serial 2 must land behind serial 0 (both key 5), and serial
  // 4 behind serial 1 (both key 1) although larger keys are already in the list.
  Entry e[] = {{5, 0}, {1, 1}, {5, 2}, {3, 3}, {1, 4}, {9, 5}};
  for (Entry& entry : e) GenericListInsertSorted(&entry, list);
  std::vector<std::pair<int, int>> order;
  for (void* item : Items(list))
    order.emplace_back(static_cast<Entry*>(item)->key, static_cast<Entry*>(item)->serial);
  EXPECT_EQ(order,
            (std::vector<std::pair<int, int>>{{1, 1}, {1, 4}, {3, 3}, {5, 0}, {5, 2}, {9, 5}}));
}

TEST_F(GenericListTest, InsertSortedWithoutCompareAppends) {
  GenericListInsertSorted(&b, list);
  GenericListInsertSorted(&a, list);
  EXPECT_EQ(Items(list), (std::vector<void*>{&b, &a}));
}

TEST_F(GenericListTest, RemovingTheCursorItemLetsTheIterationGoOn) {
  GenericListAppend(&a, list);
  GenericListAppend(&b, list);
  GenericListAppend(&c, list);
  std::vector<void*> seen;
  for (void* item = GenericListFirst(list); item; item = GenericListNext(list)) {
    seen.push_back(item);
    // The walk stands on this very node. The removal must leave a position from which the next
    // call still reaches &c.
    if (item == &b) GenericListRemove(&b, list);
  }
  EXPECT_EQ(seen, (std::vector<void*>{&a, &b, &c}));
  EXPECT_EQ(Items(list), (std::vector<void*>{&a, &c}));
}

TEST_F(GenericListTest, CopyHasTheSameItemsOrderAndCompare) {
  list->compare = ByKey;
  GenericListAppend(&a, list);
  GenericListAppend(&b, list);
  generic_list* copy = GenericListCopy(list);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->compare, list->compare);
  EXPECT_EQ(Items(copy), Items(list));
  GenericListRemove(&a, copy);
  EXPECT_EQ(list->count, 2);  // separate nodes
  GenericListDispose(copy);
}

TEST_F(GenericListTest, ClearEmptiesTheList) {
  GenericListAppend(&a, list);
  GenericListAppend(&b, list);
  GenericListClear(list);
  EXPECT_EQ(list->count, 0);
  EXPECT_TRUE(Items(list).empty());
  // Appending after the clear shows that the sentinels were linked up again and not just the count
  // reset.
  GenericListAppend(&c, list);
  EXPECT_EQ(Items(list), (std::vector<void*>{&c}));
}

TEST(GenericListDeathTest, MissingItemEndsTheProcess) {
  generic_list* list = nullptr;
  GenericListInit(&list);
  // EXPECT_EXIT runs the statement in a child process, so this process and its list survive for
  // the next check and the dispose.
  EXPECT_EXIT(GenericListAppend(nullptr, list), testing::ExitedWithCode(1),
              "generic_list: NULL pointer passed");
  EXPECT_EXIT(GenericListInsertSorted(nullptr, list), testing::ExitedWithCode(1),
              "generic_list: NULL pointer passed");
  GenericListDispose(list);
}

}  // namespace
