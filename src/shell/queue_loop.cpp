/*
 * Hands tasks from posting threads to a thread inside run(), with one mutex guarding the queue and
 * the quit flag.
 */
#include "shell/queue_loop.hpp"

namespace vistrel::shell {

void QueueLoop::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void QueueLoop::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return quitting_ || !tasks_.empty(); });
      // Quitting wins over queued work: tasks still waiting stay unrun.
      if (quitting_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Called unlocked, so a task may itself post or quit.
    task();
  }
}

void QueueLoop::quit() {
  {
    std::lock_guard lock(mutex_);
    quitting_ = true;
  }
  wake_.notify_all();
}

}  // namespace vistrel::shell
