// A minimal UI thread for browser mode: the main thread runs queued tasks
// until asked to quit.
#pragma once

#include "host/serial_queue.hpp"
#include "shell/ui_thread.hpp"

namespace vistrel::shell {

class QueueLoop final : public UiThread {
 public:
  void post(std::function<void()> task) override { queue_.post(std::move(task)); }
  // Runs tasks on the calling thread until quit() has been called.
  void run() { queue_.run(); }
  void quit() { queue_.quit(); }

 private:
  host::TaskQueue queue_;
};

}  // namespace vistrel::shell
