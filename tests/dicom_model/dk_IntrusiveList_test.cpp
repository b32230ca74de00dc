/*
 * Checks that an intrusive doubly linked list keeps its ends, its links and its count in step
 * while nodes are appended, inserted and unlinked, and that a guard puts the drawing colours back.
 * The nodes sit inside the items, so the fixture sets each node's item pointer before a test links
 * it, and reading the values back relies on that pointer. The reading walks the list in both
 * directions, so one comparison of values also covers the back links and the count. The colour
 * test works on the global QuickDraw colours and shares nothing with the list.
 */
#include "dicom_model/dk_IntrusiveList.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/QuickDraw.h"

namespace {

struct Linked {
  IntrusiveListNode node;
  int value = 0;
};

std::vector<int> Values(const IntrusiveList& list) {
  std::vector<int> out;
  for (IntrusiveListNode* n = list.first; n != nullptr; n = n->next)
    out.push_back(static_cast<Linked*>(n->item)->value);
  std::vector<int> back;
  for (IntrusiveListNode* n = list.last; n != nullptr; n = n->prev)
    back.insert(back.begin(), static_cast<Linked*>(n->item)->value);
  EXPECT_EQ(out, back) << "links disagree";
  EXPECT_EQ(static_cast<int32_t>(out.size()), list.count);
  return out;
}

class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 5; ++i) {
      items[i].value = i + 1;
      items[i].node.item = &items[i];
    }
  }
  Linked items[5];
  IntrusiveList list;
};

TEST_F(ListTest, PushFrontAppends) {
  for (int i = 0; i < 3; ++i) IntrusiveList::PushFront(&list, &items[i].node);
  // A null node is ignored. The others were added at the tail despite the method's name, so they
  // read back in the order of the calls.
  IntrusiveList::PushFront(&list, nullptr);
  EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3}));
}

TEST_F(ListTest, GetAtAndIndexOf) {
  for (int i = 0; i < 3; ++i) IntrusiveList::PushFront(&list, &items[i].node);
  EXPECT_EQ(IntrusiveList::GetAt(&list, 3), &items[2].node);
  EXPECT_EQ(IntrusiveList::GetAt(&list, 1), &items[0].node);
  EXPECT_EQ(IntrusiveList::GetAt(&list, 4), nullptr);
  EXPECT_EQ(IntrusiveList::GetAt(&list, 0), nullptr);
  EXPECT_EQ(IntrusiveList::IndexOf(&list, &items[1]), 2);
  // IndexOf looks for the item, not its node, and counts from 1, so 0 is free to mean not found.
  EXPECT_EQ(IntrusiveList::IndexOf(&list, &items[4]), 0);
  EXPECT_EQ(IntrusiveList::IndexOf(&list, nullptr), 0);
}

TEST_F(ListTest, InsertBefore) {
  IntrusiveList::PushFront(&list, &items[0].node);
  IntrusiveList::PushFront(&list, &items[1].node);
  IntrusiveList::InsertBefore(&items[2].node, &items[0].node, &list);  // before the first
  EXPECT_EQ(list.first, &items[2].node);
  // An insertion in the middle: 3, 1, 2 becomes 3, 1, 4, 2.
  IntrusiveList::InsertBefore(&items[3].node, &items[1].node, &list);
  IntrusiveList::InsertBefore(&items[4].node, nullptr, &list);  // appends
  EXPECT_EQ(Values(list), (std::vector<int>{3, 1, 4, 2, 5}));
}

TEST_F(ListTest, Unlink) {
  for (int i = 0; i < 3; ++i) IntrusiveList::PushFront(&list, &items[i].node);
  // This node has no neighbours, just like an only node, so its links alone cannot tell that it is
  // outside the list. The count must stay at 3.
  UnlinkListNode(&items[4].node, &list);  // not in the list
  EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3}));
  UnlinkListNode(&items[1].node, &list);
  EXPECT_EQ(Values(list), (std::vector<int>{1, 3}));
  UnlinkListNode(&items[0].node, &list);
  EXPECT_EQ(Values(list), (std::vector<int>{3}));
  UnlinkListNode(&items[2].node, &list);  // the only node
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.first, nullptr);
  EXPECT_EQ(list.last, nullptr);
  UnlinkListNode(&items[2].node, &list);  // empty list
  UnlinkListNode(nullptr, &list);
  EXPECT_EQ(list.count, 0);
}

}  // namespace

namespace {

bool Same(const media::RGBColor& a, const media::RGBColor& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

TEST(ForeBackColors, GuardRestoresAlsoWhenLeftByAnException) {
  const media::RGBColor fore{0x1111, 0x2222, 0x3333}, back{0xAAAA, 0xBBBB, 0xCCCC};
  media::RGBForeColor(&fore);
  media::RGBBackColor(&back);
  try {
    ForeBackColorsGuard guard;
    const media::RGBColor other{1, 2, 3};
    media::RGBForeColor(&other);
    media::RGBBackColor(&other);
    // Leaving the block destroys the guard before the handler runs, so the colours read afterwards
    // are the first ones again.
    throw 1;
  } catch (int) {
  }
  media::RGBColor now;
  media::GetForeColor(&now);
  EXPECT_TRUE(Same(now, fore));
  media::GetBackColor(&now);
  EXPECT_TRUE(Same(now, back));
  SavedForeBackColors saved;
  EXPECT_EQ(SaveForeBackColors(&saved), &saved);
  EXPECT_TRUE(Same(saved.fore, fore));
  EXPECT_TRUE(Same(saved.back, back));
}

}  // namespace
