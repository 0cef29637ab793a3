// What the bridge's own files share and nothing else includes: the
// server's state (BridgeServer::Impl), the Boost names, and how each kind
// of connection is opened once admitted. Boost stays here, out of
// bridge_server.hpp.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/request_target.hpp"
#include "host/serial_queue.hpp"
#include "shell/bridge_server.hpp"
#include "shell/commands.hpp"

namespace vistrel::shell {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Request = http::request<http::string_body>;

class ControlSession;
class ChannelSession;

// How a frame channel reaches the page (see bridge_channels.cpp).
enum class ChannelTransport { websocket, stream };

struct BridgeServer::Impl : std::enable_shared_from_this<Impl>, host::AppHandle, ChannelClaims {
  Impl(BridgeConfig config_in, const CommandTable& commands_in, UiThread& ui_in, host::SerialQueue& receiver_queue_in)
      : config(std::move(config_in)), commands(commands_in), ui(ui_in), receiver_queue(receiver_queue_in) {}

  BridgeConfig config;
  const CommandTable& commands;
  UiThread& ui;
  host::SerialQueue& receiver_queue;
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  net::thread_pool workers{2};
  std::thread thread;
  std::uint16_t port = 0;

  std::vector<std::weak_ptr<ControlSession>> controls;  // network thread only
  std::mutex channels_mutex;
  std::unordered_map<std::string, std::shared_ptr<ChannelSession>> unclaimed_channels;

  // bridge_server.cpp: admission and routing, events out.
  void accept_next();
  std::optional<std::string> refusal(const core::RequestTarget& target, const Request& request) const;
  // A bridge, channel or picture connection; `target` is the request's, read once.
  void open_connection(beast::tcp_stream stream, Request request, core::RequestTarget target);
  void emit(std::string_view event, std::string json_payload) override;
  // bridge_http.cpp: a track's cover, answered and the connection closed.
  void answer_cover(beast::tcp_stream stream, const Request& request, const core::RequestTarget& target);

  // bridge_control.cpp: where each command runs.
  void handle_request(const std::shared_ptr<ControlSession>& session, const std::string& text);

  // bridge_channels.cpp: the registry of channels not yet claimed.
  void open_channel(beast::tcp_stream stream, Request request, const std::string& id, ChannelTransport transport);
  void forget_channel(const std::string& id, const ChannelSession* session);
  host::FrameChannelPtr claim(std::string_view id) override;
};

// bridge_control.cpp: the command-and-event WebSocket. Declared here
// because events reach every page through it.
class ControlSession : public std::enable_shared_from_this<ControlSession> {
 public:
  ControlSession(std::shared_ptr<BridgeServer::Impl> server, beast::tcp_stream stream);

  void start(Request request);
  // Network thread: queues one text message for the page.
  void send_text(std::string text);

 private:
  void read_next();
  void write_next();

  std::shared_ptr<BridgeServer::Impl> server_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool closed_ = false;
};

// bridge_picture.cpp: one picture in, one answer out.
void open_picture_session(std::shared_ptr<BridgeServer::Impl> server, beast::tcp_stream stream, Request request,
                          const core::RequestTarget& target);

// bridge_http.cpp: a freshly accepted connection, read as plain HTTP until
// it asks for one of the bridge's connections.
void open_http_session(std::shared_ptr<BridgeServer::Impl> server, tcp::socket socket);

}  // namespace vistrel::shell
