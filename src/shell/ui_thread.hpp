// The thread that runs the synchronous commands one at a time: the GTK main
// loop in a window, a plain work queue in browser mode.
#pragma once

#include <functional>

namespace vistrel::shell {

class UiThread {
 public:
  virtual ~UiThread() = default;
  // Queues `task` to run on the UI thread; callable from any thread.
  virtual void post(std::function<void()> task) = 0;
};

}  // namespace vistrel::shell
