/*
 * Passes closures from posting threads to one running thread through a deque under one mutex; once
 * quitting is set nothing clears it.
 */
#include "host/serial_queue.hpp"

namespace vistrel::host {

void TaskQueue::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (quitting_) return;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void TaskQueue::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return quitting_ || !tasks_.empty(); });
      if (quitting_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // The mutex is released here, so a task may itself post or quit without deadlocking.
    task();
  }
}

void TaskQueue::quit() {
  {
    std::lock_guard lock(mutex_);
    quitting_ = true;
    tasks_.clear();
  }
  wake_.notify_all();
}

SerialQueue::SerialQueue() : thread_([this] { queue_.run(); }) {}

SerialQueue::~SerialQueue() { shut_down(); }

void SerialQueue::shut_down() {
  queue_.quit();
  // A thread cannot join itself, so a task calling this skips the wait.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace vistrel::host
