/*
 * Holds posted tasks in one process-wide queue and runs them in batches.
 */
#include "kit/CP_DeferredTask.h"

#include <vector>

namespace {
std::vector<std::unique_ptr<CP_M_DeferredTask>>& Queue() {
  static std::vector<std::unique_ptr<CP_M_DeferredTask>> queue;
  return queue;
}
}  // namespace

void CP_M_DeferredTask::Post(std::unique_ptr<CP_M_DeferredTask> task) {
  if (task) Queue().push_back(std::move(task));
}

void CP_M_DeferredTask::RunPending() {
  std::vector<std::unique_ptr<CP_M_DeferredTask>> batch;
  // Emptying the queue first lets a running task call Post without disturbing this loop; the new
  // task waits for the next call.
  batch.swap(Queue());
  for (auto& task : batch) task->DoTask();
}

bool CP_M_DeferredTask::AnyPending() { return !Queue().empty(); }

void CP_M_DeferredTask::DiscardAll() { Queue().clear(); }
