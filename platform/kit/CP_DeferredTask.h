#pragma once
// Deferred tasks: work that must not run inside the event being handled (closing the window
// whose button is being clicked, deleting the object whose hook runs). The application runs
// them after the current event, in the order they were posted; a task posted by a task runs
// after the next event.

#include <memory>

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
