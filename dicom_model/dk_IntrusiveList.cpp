/*
 * Links and unlinks nodes in a counted doubly linked list, and saves, sets and restores the
 * drawing colours. The list allocates and frees nothing: each change rewires the neighbours, the
 * list's ends and the count together. A node has one pair of links, so it can be in one list at a
 * time and must be unlinked before it is linked again, which insertion does not check.
 */
#include "dicom_model/dk_IntrusiveList.h"

#include "media/QuickDraw.h"

void IntrusiveList::PushFront(IntrusiveList* list, IntrusiveListNode* node) {
  if (list == nullptr || node == nullptr) return;
  node->next = nullptr;
  node->prev = list->last;
  if (list->last != nullptr)
    list->last->next = node;
  else
    list->first = node;
  list->last = node;
  ++list->count;
}

void IntrusiveList::InsertBefore(IntrusiveListNode* node, IntrusiveListNode* before,
                                 IntrusiveList* list) {
  if (list == nullptr || node == nullptr) return;
  if (before == nullptr) {
    PushFront(list, node);
    return;
  }
  // From here `before` must already be a node of this list, since its links are used without a
  // search.
  node->next = before;
  node->prev = before->prev;
  if (before->prev != nullptr)
    before->prev->next = node;
  else
    list->first = node;
  before->prev = node;
  ++list->count;
}

IntrusiveListNode* IntrusiveList::GetAt(const IntrusiveList* list, int32_t n) {
  if (list == nullptr || n < 1 || n > list->count) return nullptr;
  IntrusiveListNode* node = list->first;
  for (int32_t i = 1; i < n && node != nullptr; ++i) node = node->next;
  return node;
}

int32_t IntrusiveList::IndexOf(const IntrusiveList* list, const void* item) {
  if (list == nullptr || item == nullptr) return 0;
  int32_t index = 1;
  for (IntrusiveListNode* node = list->first; node != nullptr; node = node->next, ++index) {
    if (node->item == item) return index;
    if (node == list->last) break;
  }
  return 0;
}

void UnlinkListNode(IntrusiveListNode* node, IntrusiveList* list) {
  if (node == nullptr || list == nullptr || list->first == nullptr) return;
  IntrusiveListNode* found = nullptr;
  // Membership is settled by a walk before a link is touched, so a node of another list, or one
  // unlinked earlier, leaves the count right. The cost grows with the list's length.
  for (IntrusiveListNode* n = list->first; n != nullptr; n = n->next) {
    if (n == node) {
      found = n;
      break;
    }
    if (n == list->last) break;
  }
  if (found == nullptr) return;
  if (found->prev != nullptr)
    found->prev->next = found->next;
  else
    list->first = found->next;
  if (found->next != nullptr)
    found->next->prev = found->prev;
  else
    list->last = found->prev;
  found->next = nullptr;
  found->prev = nullptr;
  --list->count;
}

SavedForeBackColors* SaveForeBackColors(SavedForeBackColors* record) {
  if (record == nullptr) return nullptr;
  media::GetForeColor(&record->fore);
  media::GetBackColor(&record->back);
  return record;
}

// The base class constructor has already saved the old colours when this body runs.
BlackOnWhiteColors::BlackOnWhiteColors() {
  const media::RGBColor black{0, 0, 0}, white{0xFFFF, 0xFFFF, 0xFFFF};
  media::RGBForeColor(&black);
  media::RGBBackColor(&white);
}

void RestoreForeBackColors(const SavedForeBackColors* record) {
  if (record == nullptr) return;
  media::RGBForeColor(&record->fore);
  media::RGBBackColor(&record->back);
}
