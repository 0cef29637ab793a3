// The bridge between host and page: a WebSocket server on 127.0.0.1.
// One connection per page carries commands and events (JSON text), one
// connection per frame channel carries binary frame messages: a WebSocket,
// or for the window's frame reader a plain stream of length-prefixed
// messages (GET /frames). In the window, the page hands a picture to save
// over a WebSocket of its own (/picture), and asks for a playing track's
// cover with a plain GET (/cover). Every connection must present the per-run token
// and come from an allowed origin. In browser mode the same server also
// serves the page over HTTP.
// Boost stays inside the implementation files (bridge_internal.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/access_unit.hpp"
#include "host/app_handle.hpp"
#include "host/picture_saver.hpp"

namespace vistrel::host {
class SerialQueue;
}  // namespace vistrel::host

namespace vistrel::shell {

class CommandTable;
class UiThread;

struct BridgeConfig {
  std::string token;
  std::uint16_t port = 0;                    // 0: any free port
  bool serve_page = false;                   // browser mode: page over http://127.0.0.1:PORT/
  std::vector<std::string> allowed_origins;  // e.g. "vistrel://app"; the http origin is added in browser mode
  // Saves a picture the page sends (WebSocket /picture: one binary message
  // in, one JSON answer out); without it that endpoint is refused. Runs on
  // a worker thread.
  // The picture's bytes, and the phone's name for its file's name (empty
  // with one phone).
  std::function<host::PictureSaved(std::span<const std::uint8_t>, std::string_view phone_name)> save_picture;
  // The cover of what a receiver's phone plays (GET /cover?receiver=N&n=M,
  // a JPEG), or nullptr when that one is not shown (any more); without it
  // that endpoint is refused. Runs on the network thread, so it must be quick.
  std::function<core::SharedBytes(unsigned receiver, unsigned number)> cover_art;
};

class BridgeServer {
 public:
  // Commands run where their table entry says: on `ui`, on `receiver_queue`,
  // or on the bridge's own workers.
  BridgeServer(BridgeConfig config, const CommandTable& commands, UiThread& ui,
               host::SerialQueue& receiver_queue);
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Binds and starts the network thread. Throws std::runtime_error naming
  // what failed.
  void start();
  std::uint16_t port() const;
  std::string http_origin() const;  // "http://127.0.0.1:PORT"
  // The application handle through which host threads broadcast events.
  host::AppHandlePtr app_handle() const;

  struct Impl;  // opaque: the sessions in the implementation files share it

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vistrel::shell
