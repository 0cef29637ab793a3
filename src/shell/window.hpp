// The application window: a web view that shows the embedded page on an
// origin of our own (GTK 3 with WebKitGTK on Linux, Win32 with WebView2 on
// Windows). Each backend implements the functions below.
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

#ifdef _WIN32
// WebView2 serves our files for this host through its resource requests;
// the name can never be reached on a network.
inline constexpr const char* kPageOrigin = "https://vistrel.invalid";
#else
inline constexpr const char* kPageOrigin = "vistrel://app";
#endif

class Window {
 public:
  virtual ~Window() = default;
  virtual UiThread& ui_thread() = 0;
  // Registers the window's own commands (full screen, URL opener).
  virtual void register_commands(CommandTable& commands) = 0;
  // Shows the window and runs the event loop until it is closed; throws
  // std::runtime_error naming what failed when the web view cannot start.
  virtual void run(const WindowConfig& config) = 0;
  // Any thread: closes the window as the user would, so run() returns.
  virtual void close() = 0;
};

// Initialises the toolkit; throws std::runtime_error naming what failed.
std::unique_ptr<Window> create_window(int& argc, char**& argv);

// Shows a start-up failure where a user who started the window from a menu
// sees it (a message box on Windows; on Linux standard error says it all).
void show_startup_failure(const std::string& text);

}  // namespace vistrel::shell
