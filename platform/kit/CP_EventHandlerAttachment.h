#pragma once
// Event-handler attachments: an object that sees the program's key presses and left mouse
// presses before they are handled, wherever they happen, without taking them. The About box
// closes itself this way on the first key or click, and that key or click still acts.

#include <cstdint>
#include <memory>

class CP_EventHandlerAttachment {
 public:
  // The code of the window events that HandleEvent receives.
  static constexpr int32_t kWindowEventCode = 0x45566576;  // 'EVev'
  static constexpr uint32_t kKeyDown = 256;
  static constexpr uint32_t kLeftButtonDown = 513;

  explicit CP_EventHandlerAttachment(int32_t attachmentCode);
  virtual ~CP_EventHandlerAttachment();
  CP_EventHandlerAttachment(const CP_EventHandlerAttachment&) = delete;
  CP_EventHandlerAttachment& operator=(const CP_EventHandlerAttachment&) = delete;

  // Starts and stops seeing events; an attachment may detach or delete itself inside
  // HandleEvent.
  void Attach();
  void Detach();
  bool IsAttached() const { return filter_ != nullptr; }
  int32_t GetAttachmentCode() const { return code_; }

  // One event (code kWindowEventCode, message kKeyDown or kLeftButtonDown); the event is then
  // handled as usual whatever the answer.
  virtual bool HandleEvent(int32_t code, uint32_t message) = 0;

 private:
  class Filter;
  int32_t code_;
  Filter* filter_ = nullptr;  // owned by Qt once detached (deleted later)
};
