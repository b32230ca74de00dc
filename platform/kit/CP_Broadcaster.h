#pragma once
// Broadcaster and listener mix-ins: a control tells its listeners about a use or a change
// with a message; a window or a group listens. Either side may go first: a broadcaster
// forgets a destroyed listener and a listener forgets a destroyed broadcaster.

#include <concepts>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "media/Geometry.h"

// What a message carries: nothing, a whole number, a rectangle, a point or a text. Read as
// another kind it gives nothing (0 for a number), never the bits of what was sent.
class CP_Payload {
 public:
  CP_Payload() = default;
  template <std::integral Number>
  CP_Payload(Number number) : value_(static_cast<int64_t>(number)) {}
  CP_Payload(const media::Rect& rect) : value_(rect) {}
  CP_Payload(const media::Point& point) : value_(point) {}
  explicit CP_Payload(std::string text) : value_(std::move(text)) {}

  bool IsEmpty() const { return std::holds_alternative<std::monostate>(value_); }
  // The whole number sent; 0 for any other kind.
  int64_t Number() const {
    const int64_t* n = std::get_if<int64_t>(&value_);
    return n ? *n : 0;
  }
  // The number when it fits 32 bits, else 0.
  int32_t Number32() const {
    const int64_t n = Number();
    return n >= INT32_MIN && n <= INT32_MAX ? static_cast<int32_t>(n) : 0;
  }
  const media::Rect* Rect() const { return std::get_if<media::Rect>(&value_); }
  const media::Point* Point() const { return std::get_if<media::Point>(&value_); }
  const std::string* Text() const { return std::get_if<std::string>(&value_); }

 private:
  std::variant<std::monostate, int64_t, media::Rect, media::Point, std::string> value_;
};

struct CP_Message {
  int32_t code = 0;
  int32_t family = 0;
  void* sender = nullptr;
  CP_Payload payload;
};

// Message families the kit itself sends.
namespace kit_msg {
constexpr int32_t Control = 0;     // a control's value or choice changed (code: its message)
constexpr int32_t TabChosen = 3;   // a tabbed view's tab was chosen (payload: the tab, 1-based)
constexpr int32_t Arrows = 8;      // up/down arrows: code is the new value
constexpr int32_t PaneEvent = 17;  // view notices
}  // namespace kit_msg

class CP_M_Broadcaster;

class CP_M_Listener {
 public:
  CP_M_Listener() = default;
  virtual ~CP_M_Listener();
  CP_M_Listener(const CP_M_Listener&) = delete;
  CP_M_Listener& operator=(const CP_M_Listener&) = delete;

  virtual void ListenToMessage(const CP_Message& message) = 0;
  // Whether this listener still hears `broadcaster`: false once it was destroyed. The pointer
  // is only compared.
  bool IsListeningTo(const CP_M_Broadcaster* broadcaster) const;

 private:
  friend class CP_M_Broadcaster;
  std::vector<CP_M_Broadcaster*> broadcasters_;
};

class CP_M_Broadcaster {
 public:
  CP_M_Broadcaster() = default;
  virtual ~CP_M_Broadcaster();
  CP_M_Broadcaster(const CP_M_Broadcaster&) = delete;
  CP_M_Broadcaster& operator=(const CP_M_Broadcaster&) = delete;

  void AddListener(CP_M_Listener* listener);
  void RemoveListener(CP_M_Listener* listener);
  bool HasListener(const CP_M_Listener* listener) const;
  bool HasAnyListener() const { return !listeners_.empty(); }
  // Sends the message to every listener in the order they were added. A listener removed
  // (or destroyed) by an earlier one during the broadcast is skipped.
  void BroadcastMessage(const CP_Message& message);

 private:
  friend class CP_M_Listener;
  std::vector<CP_M_Listener*> listeners_;
};
