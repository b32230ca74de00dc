/*
 * Records each attachment twice, once in the broadcaster's list and once in the listener's, and
 * delivers messages along it. Attaching and detaching change both lists together, so whichever
 * side is destroyed first can strike itself from its partners. The lists hold plain pointers and
 * own nothing.
 */
#include "dicom_model/dk_Message.h"

#include <algorithm>
#include <vector>

dk_Message::~dk_Message() = default;

dk_M_Broadcaster::dk_M_Broadcaster() = default;

dk_M_Broadcaster::~dk_M_Broadcaster() {
  // Reaches a broadcast still running on this object through a flag on that call's stack, which
  // outlives the members.
  if (destroyedFlag_ != nullptr) *destroyedFlag_ = true;
  while (!listeners_.empty()) {
    dk_M_Listener* listener = listeners_.back();
    listeners_.pop_back();
    if (listener != nullptr) listener->broadcasters_.remove(this);
  }
}

void dk_M_Broadcaster::AddListener(dk_M_Broadcaster* broadcaster, dk_M_Listener* listener) {
  if (broadcaster == nullptr || listener == nullptr) return;
  auto& mine = broadcaster->listeners_;
  if (std::find(mine.begin(), mine.end(), listener) != mine.end()) return;
  auto& theirs = listener->broadcasters_;
  // Remembered so that a throwing push_back below undoes only an entry made by this call, leaving
  // no one-sided link.
  const bool added = std::find(theirs.begin(), theirs.end(), broadcaster) == theirs.end();
  if (added) theirs.push_back(broadcaster);
  try {
    mine.push_back(listener);
  } catch (...) {
    if (added) theirs.pop_back();
    throw;
  }
}

void dk_M_Broadcaster::RemoveListener(dk_M_Broadcaster* broadcaster, dk_M_Listener* listener) {
  if (broadcaster == nullptr || listener == nullptr) return;
  auto& mine = broadcaster->listeners_;
  if (std::find(mine.begin(), mine.end(), listener) == mine.end()) return;
  mine.remove(listener);
  listener->broadcasters_.remove(broadcaster);
}

void dk_M_Broadcaster::BroadcastMessage(dk_Message* message) {
  if (listeners_.empty()) return;
  // A listener may detach itself or others, or even destroy this broadcaster, during its call:
  // delivery walks a copy and re-checks each entry against the live list before calling it.
  const std::vector<dk_M_Listener*> snapshot(listeners_.begin(), listeners_.end());
  bool destroyed = false;
  bool* outerFlag = destroyedFlag_;
  destroyedFlag_ = &destroyed;
  for (dk_M_Listener* listener : snapshot) {
    if (listener == nullptr) continue;
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) continue;
    listener->ListenToMessage(message);
    if (destroyed) break;
  }
  // The destructor raises only the innermost flag, so nested broadcasts pass it outward level by
  // level, touching no member on the way out.
  if (destroyed) {
    if (outerFlag != nullptr) *outerFlag = true;
    return;
  }
  destroyedFlag_ = outerFlag;
}

dk_M_Listener::dk_M_Listener() = default;

dk_M_Listener::~dk_M_Listener() {
  while (!broadcasters_.empty()) {
    dk_M_Broadcaster* broadcaster = broadcasters_.back();
    // Popped before the call so the loop shrinks even when RemoveListener returns early.
    broadcasters_.pop_back();
    dk_M_Broadcaster::RemoveListener(broadcaster, this);
  }
}
