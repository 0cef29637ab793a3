// The Windows build has no window yet: it would need the WebView2 runtime.
// Only browser mode (--serve) works there.
#include <stdexcept>

#include "shell/window.hpp"

namespace vistrel::shell {

std::unique_ptr<Window> create_window(int&, char**&) {
  throw std::runtime_error("the window needs the WebView2 runtime, which this build does not include; use --serve");
}

}  // namespace vistrel::shell
