/*
 * Links broadcasters and listeners through two mirrored pointer lists, neither side owning the
 * other. Adding, removing and both destructors change the two lists together, so no pointer to a
 * destroyed partner stays behind.
 */
#include "kit/CP_Broadcaster.h"

#include <algorithm>

CP_M_Listener::~CP_M_Listener() {
  for (CP_M_Broadcaster* b : broadcasters_) std::erase(b->listeners_, this);
}

CP_M_Broadcaster::~CP_M_Broadcaster() {
  for (CP_M_Listener* l : listeners_) std::erase(l->broadcasters_, this);
}

void CP_M_Broadcaster::AddListener(CP_M_Listener* listener) {
  // Refusing a duplicate keeps one entry a side, so a listener hears each message once.
  if (!listener || HasListener(listener)) return;
  listeners_.push_back(listener);
  listener->broadcasters_.push_back(this);
}

void CP_M_Broadcaster::RemoveListener(CP_M_Listener* listener) {
  if (!listener) return;
  std::erase(listeners_, listener);
  std::erase(listener->broadcasters_, this);
}

bool CP_M_Broadcaster::HasListener(const CP_M_Listener* listener) const {
  return std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end();
}

void CP_M_Broadcaster::BroadcastMessage(const CP_Message& message) {
  // The copy keeps the loop valid when a listener changes the list; one added meanwhile first
  // hears the next message.
  const std::vector<CP_M_Listener*> snapshot = listeners_;
  for (CP_M_Listener* l : snapshot) {
    if (HasListener(l)) l->ListenToMessage(message);
  }
}

bool CP_M_Listener::IsListeningTo(const CP_M_Broadcaster* broadcaster) const {
  return broadcaster != nullptr &&
         std::find(broadcasters_.begin(), broadcasters_.end(), broadcaster) != broadcasters_.end();
}
