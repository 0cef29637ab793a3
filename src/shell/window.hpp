// The application window: GTK 3 with a WebKitGTK web view that shows the
// embedded page under the vistrel:// scheme. A window backend for another
// platform implements the same two functions.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/ui_thread.hpp"

namespace vistrel::shell {

class CommandTable;

struct WindowConfig {
  std::string bridge_url;  // ws://127.0.0.1:PORT
  std::string token;
  bool automation = false;
  std::optional<std::filesystem::path> data_dir;  // the web view's persistent profile lives below it
};

inline constexpr const char* kPageOrigin = "vistrel://app";

class Window {
 public:
  virtual ~Window() = default;
  virtual UiThread& ui_thread() = 0;
  // Registers the window's own commands (full screen, URL opener).
  virtual void register_commands(CommandTable& commands) = 0;
  // Shows the window and runs the event loop until it is closed.
  virtual void run(const WindowConfig& config) = 0;
  // Any thread: closes the window as the user would, so run() returns.
  virtual void close() = 0;
};

// Initialises the toolkit; throws std::runtime_error naming what failed.
std::unique_ptr<Window> create_window(int& argc, char**& argv);

}  // namespace vistrel::shell
