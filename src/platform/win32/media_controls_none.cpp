// Windows publishes what plays through its System Media Transport Controls,
// which need a window's WinRT interop this build does not carry yet: there
// are no media controls to use.
#include "platform/media_controls.hpp"

namespace vistrel::platform {

std::unique_ptr<MediaControls> open_media_controls() { return nullptr; }

}  // namespace vistrel::platform
