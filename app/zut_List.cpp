/*
 * Keeps item pointers in a chain that runs between two sentinel nodes stored inside the list
 * itself. Append, sorted insert and copy all link through LinkBefore, and the sentinels spare it
 * any test for a missing neighbour. One cursor per list serves GenericListFirst and
 * GenericListNext, so two iterations over the same list disturb each other.
 */
#include "app/zut_List.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

[[noreturn]] void NullItem() {
  fprintf(stderr, "%s: NULL pointer passed\n", "generic_list");
  exit(1);
}

// Makes the list empty by joining head to tail. It frees nothing, so GenericListClear must delete
// the nodes first.
void ResetSentinels(generic_list* list) {
  list->head.item = nullptr;
  list->head.previous = nullptr;
  list->head.next = &list->tail;
  list->tail.item = nullptr;
  list->tail.previous = &list->head;
  list->tail.next = nullptr;
  list->count = 0;
}

generic_list* LinkBefore(void* item, generic_list_node* before, generic_list* list) {
  // The new node takes its links before its neighbours change. A failed allocation therefore
  // leaves the chain and the count as they were.
  auto* node = new (std::nothrow) generic_list_node{item, before->previous, before};
  if (!node) return nullptr;
  before->previous->next = node;
  before->previous = node;
  ++list->count;
  return list;
}

}  // namespace

// The caller's pointer is overwritten without a look at its old value; a list already held there
// must be disposed of first.
void GenericListInit(generic_list** list) {
  if (!list) return;
  auto* made = new (std::nothrow) generic_list{};
  if (made) {
    ResetSentinels(made);
    made->cursor = &made->head;
    made->spare = {};
    made->compare = nullptr;
  }
  *list = made;
}

void GenericListDispose(generic_list* list) {
  if (!list) return;
  GenericListClear(list);
  delete list;
}

generic_list* GenericListAppend(void* item, generic_list* list) {
  if (!item) NullItem();
  if (!list) return nullptr;
  return LinkBefore(item, &list->tail, list);
}

generic_list* GenericListInsertSorted(void* item, generic_list* list) {
  if (!item) NullItem();
  if (!list) return nullptr;
  if (!list->compare) return LinkBefore(item, &list->tail, list);
  // With a callback that answers existing < added, adding 3 to 1, 3, 5 stops before the old 3;
  // with <= it goes after it.
  generic_list_node* node = list->head.next;
  while (node != &list->tail && list->compare(node->item, item)) node = node->next;
  return LinkBefore(item, node, list);
}

void* GenericListRemove(void* item, generic_list* list) {
  if (!list) return nullptr;
  for (generic_list_node* node = list->tail.previous; node != &list->head; node = node->previous) {
    if (node->item != item) continue;
    // The spare node keeps the links of the node about to be freed, so a GenericListNext right
    // after the removal reaches its old successor.
    if (list->cursor == node) {
      list->spare.item = nullptr;
      list->spare.previous = node->previous;
      list->spare.next = node->next;
      list->cursor = &list->spare;
    }
    node->previous->next = node->next;
    node->next->previous = node->previous;
    delete node;
    --list->count;
    return item;
  }
  return nullptr;
}

generic_list* GenericListClear(generic_list* list) {
  if (!list) return nullptr;
  generic_list_node* node = list->head.next;
  while (node && node != &list->tail) {
    generic_list_node* next = node->next;
    delete node;
    node = next;
  }
  ResetSentinels(list);
  // The cursor is left as it is unless it stood on a freed node.
  if (list->cursor != &list->head && list->cursor != &list->tail && list->cursor != &list->spare) {
    list->cursor = &list->head;
  }
  return list;
}

generic_list* GenericListCopy(const generic_list* list) {
  if (!list) return nullptr;
  generic_list* copy = nullptr;
  GenericListInit(&copy);
  if (!copy) return nullptr;
  copy->compare = list->compare;
  // Linking before the tail keeps the source's order without calling the compare callback. The
  // copy shares the item pointers.
  for (const generic_list_node* node = list->head.next; node != &list->tail; node = node->next) {
    if (!node->item) NullItem();
    if (!LinkBefore(node->item, &copy->tail, copy)) {
      GenericListDispose(copy);
      return nullptr;
    }
  }
  return copy;
}

void* GenericListFirst(generic_list* list) {
  if (!list) return nullptr;
  // On an empty list the cursor comes to rest on the tail, and GenericListNext then keeps
  // answering null.
  list->cursor = list->head.next;
  return list->cursor == &list->tail ? nullptr : list->cursor->item;
}

void* GenericListNext(generic_list* list) {
  if (!list || !list->cursor || list->cursor == &list->tail) return nullptr;
  list->cursor = list->cursor->next;
  if (!list->cursor || list->cursor == &list->tail) return nullptr;
  return list->cursor->item;
}
