#pragma once
// A doubly linked list of opaque item pointers with an optional ordering callback. The list
// does not own its items.

#include <cstdint>

struct generic_list_node {
  void* item;
  generic_list_node* previous;
  generic_list_node* next;
};

// (item already in the list, new item) -> true to go on past the existing item, false to
// insert before it.
using GenericListCompare = bool (*)(void* existing, void* added);

struct generic_list {
  generic_list_node* cursor;
  generic_list_node head;
  generic_list_node tail;
  // Takes the removed node's links when the cursor stood on it, so an iteration can go on.
  generic_list_node spare;
  GenericListCompare compare;
  int32_t count;
};

// A new empty list without compare callback (null when memory runs out).
void GenericListInit(generic_list** list);
// Frees the list and its nodes, not the items.
void GenericListDispose(generic_list* list);
// A missing item ends the process with exit code 1, as the other callers rely on.
generic_list* GenericListAppend(void* item, generic_list* list);
generic_list* GenericListInsertSorted(void* item, generic_list* list);
// Removes the last occurrence; answers the item, or null when it is not in the list.
void* GenericListRemove(void* item, generic_list* list);
generic_list* GenericListClear(generic_list* list);
generic_list* GenericListCopy(const generic_list* list);

// Iteration helpers: first and following items, null at the end.
void* GenericListFirst(generic_list* list);
void* GenericListNext(generic_list* list);
