// Tasks run one at a time, in the order they were posted: on the calling
// thread until asked to quit (TaskQueue), or on a thread of its own
// (SerialQueue). The receiver's commands run on a SerialQueue so the UI
// thread never waits on UxPlay, and the receiver launches UxPlay from one:
// a child is killed when the thread that started it ends, so that thread
// must live as long as the receiver.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vistrel::host {

class TaskQueue {
 public:
  // Callable from any thread; after quit() the task is dropped.
  void post(std::function<void()> task);
  // Runs tasks on the calling thread until quit() has been called; tasks
  // not started by then are dropped.
  void run();
  void quit();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool quitting_ = false;
};

class SerialQueue {
 public:
  SerialQueue();
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(std::function<void()> task) { queue_.post(std::move(task)); }
  // Drops the tasks not started yet, waits for the one running and ends the
  // thread; later posts are dropped.
  void shut_down();

 private:
  TaskQueue queue_;
  std::thread thread_;
};

}  // namespace vistrel::host
