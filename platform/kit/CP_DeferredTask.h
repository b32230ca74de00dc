#pragma once
// Deferred tasks: work that must not run inside the event being handled (closing the window
// whose button is being clicked, deleting the object whose hook runs). The application runs
// them after the current event, in the order they were posted; a task posted by a task runs
// after the next event.

#include <functional>
#include <memory>
#include <utility>

class CP_M_DeferredTask {
 public:
  virtual ~CP_M_DeferredTask() = default;
  virtual void DoTask() = 0;

  // Queues a task; the queue owns it and deletes it after it ran.
  static void Post(std::unique_ptr<CP_M_DeferredTask> task);
  // Runs the tasks queued so far (the application does this after each event).
  static void RunPending();
  static bool AnyPending();
  // Drops every queued task without running it (the end of the program).
  static void DiscardAll();
};

// A deferred task that runs a function.
class CP_DeferredCall : public CP_M_DeferredTask {
 public:
  explicit CP_DeferredCall(std::function<void()> work) : work_(std::move(work)) {}
  void DoTask() override { work_(); }

 private:
  std::function<void()> work_;
};

// Deletes `object` after the current event: for an object whose own hook or button is running.
template <class T>
void CP_DeleteAfterEvent(T* object) {
  CP_M_DeferredTask::Post(std::make_unique<CP_DeferredCall>([object] { delete object; }));
}
