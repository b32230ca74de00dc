#pragma once
// A doubly linked list whose nodes sit inside the objects they link, and the saving and
// restoring of the drawing colours around pixel copies.

#include <cstdint>

#include "media/Geometry.h"

struct IntrusiveListNode {
  IntrusiveListNode* next = nullptr;  // toward the last node
  IntrusiveListNode* prev = nullptr;  // toward the first node
  void* item = nullptr;               // what the node stands for
};

struct IntrusiveList {
  int32_t count = 0;
  IntrusiveListNode* first = nullptr;
  IntrusiveListNode* last = nullptr;

  // Appends the node at the end (the name is historical: it becomes the last node).
  static void PushFront(IntrusiveList* list, IntrusiveListNode* node);
  // Links the node in front of `before`; appends when `before` is null.
  static void InsertBefore(IntrusiveListNode* node, IntrusiveListNode* before, IntrusiveList* list);
  // The n-th node from the first (1-based); null outside 1..count.
  static IntrusiveListNode* GetAt(const IntrusiveList* list, int32_t n);
  // The 1-based position of the first node whose item is `item`; 0 when null or absent.
  static int32_t IndexOf(const IntrusiveList* list, const void* item);
};

// Unlinks the node when it is in the list; anything else leaves the list as it is.
void UnlinkListNode(IntrusiveListNode* node, IntrusiveList* list);

struct SavedForeBackColors {
  media::RGBColor fore;
  media::RGBColor back;
};

SavedForeBackColors* SaveForeBackColors(SavedForeBackColors* record);
void RestoreForeBackColors(const SavedForeBackColors* record);

// Restores the colours saved at construction when the scope ends, also on an exception.
class ForeBackColorsGuard {
 public:
  ForeBackColorsGuard() { SaveForeBackColors(&saved_); }
  ~ForeBackColorsGuard() { RestoreForeBackColors(&saved_); }
  ForeBackColorsGuard(const ForeBackColorsGuard&) = delete;
  ForeBackColorsGuard& operator=(const ForeBackColorsGuard&) = delete;

 private:
  SavedForeBackColors saved_;
};

// Black on white, as a copy of pixels wants them, for the length of a scope; the colours before
// are put back at its end.
class BlackOnWhiteColors : public ForeBackColorsGuard {
 public:
  BlackOnWhiteColors();
};
