// A minimal UI thread for browser mode: the main thread runs queued tasks
// until asked to quit.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "shell/ui_thread.hpp"

namespace vistrel::shell {

class QueueLoop final : public UiThread {
 public:
  void post(std::function<void()> task) override;
  // Runs tasks on the calling thread until quit() has been called.
  void run();
  void quit();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool quitting_ = false;
};

}  // namespace vistrel::shell
