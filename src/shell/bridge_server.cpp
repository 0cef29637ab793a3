// The bridge server itself: the listening socket on 127.0.0.1, the check
// every bridge connection must pass (token, origin, endpoint), the routing
// of admitted connections to their sessions, and events out to every page.
// The sessions live in bridge_control.cpp, bridge_channels.cpp,
// bridge_picture.cpp and bridge_http.cpp.
#include "shell/bridge_server.hpp"

#include <chrono>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "shell/bridge_internal.hpp"
#include "shell/secret_token.hpp"

namespace vistrel::shell {
// ---- admitting and routing connections ------------------------------------------

void BridgeServer::Impl::accept_next() {
  // One accept is pending at a time, and its handler starts the next. The captured shared_ptr
  // keeps the server's state alive until the handler has run.
  acceptor.async_accept(ioc, [self = shared_from_this()](beast::error_code error, tcp::socket socket) {
    // A closed acceptor ends the chain here, before the error branch could start it again.
    if (!self->acceptor.is_open()) return;
    if (error) {
      // A lasting failure (out of descriptors, say) must not spin the
      // network thread; idle connections time out meanwhile.
      auto pause = std::make_shared<net::steady_timer>(self->ioc, std::chrono::milliseconds(50));
      // The handler holds the timer too: destroying it would cancel the wait and cut the pause
      // short.
      pause->async_wait([self, pause](beast::error_code) { self->accept_next(); });
      return;
    }
    // Every bridge socket, channels included: Nagle's algorithm would hold
    // small frame messages back.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    open_http_session(self, std::move(socket));
    self->accept_next();
  });
}

// Empty means admitted; otherwise the text becomes the body of the 403 answer. The first failed
// check decides it, so a request with a wrong token is told nothing about origins or endpoints.
std::optional<std::string> BridgeServer::Impl::refusal(const core::RequestTarget& target, const Request& request) const {
  auto token = target.query.find("token");
  if (token == target.query.end() || !tokens_equal(token->second, config.token)) return "Refused: wrong or missing token.";
  // A missing Origin header reads as an empty string and is compared like any other. The match is
  // exact, port included.
  std::string_view origin = request[http::field::origin];
  bool allowed = false;
  for (const auto& candidate : config.allowed_origins) allowed = allowed || origin == candidate;
  if (!allowed) return "Refused: this origin may not use the bridge.";
  // The stream form of a channel is a plain request; the others are WebSocket upgrades.
  const bool known = target.path == "/frames"    ? !websocket::is_upgrade(request)
                     : target.path == "/cover"   ? !websocket::is_upgrade(request) && config.cover_art != nullptr
                     : target.path == "/picture" ? config.save_picture != nullptr
                                                 : target.path == "/bridge" || target.path == "/channel";
  // A WebSocket upgrade to /frames ends here, and so does /cover or /picture when its callback is
  // not configured.
  if (!known) return "Refused: unknown bridge endpoint.";
  if (target.path == "/frames" || target.path == "/channel") {
    auto id = target.query.find("id");
    // The length is counted in bytes: 128 pass, 129 are refused. open_connection relies on this
    // check when it reads the id without looking for it first.
    if (id == target.query.end() || id->second.empty() || id->second.size() > 128) return "Refused: a channel needs an id.";
  }
  return std::nullopt;
}

void BridgeServer::Impl::open_connection(beast::tcp_stream stream, Request request, core::RequestTarget target) {
  if (auto refused = refusal(target, request)) {
    auto response = std::make_shared<http::response<http::string_body>>(http::status::forbidden, request.version());
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    response->body() = *refused + "\n";
    response->keep_alive(false);
    // Content-Length is computed from the body, so this must follow the line that sets it.
    response->prepare_payload();
    auto owned = std::make_shared<beast::tcp_stream>(std::move(stream));
    // async_write returns at once and only refers to the stream and the response; the handler's
    // copies of both pointers keep them alive until the write ends.
    http::async_write(*owned, *response, [owned, response](beast::error_code, std::size_t) {
      beast::error_code ignored;
      owned->socket().shutdown(tcp::socket::shutdown_both, ignored);
    });
    return;
  }
  if (target.path == "/bridge") {
    std::make_shared<ControlSession>(shared_from_this(), std::move(stream))->start(std::move(request));
    return;
  }
  if (target.path == "/picture") {
    open_picture_session(shared_from_this(), std::move(stream), std::move(request), target);
    return;
  }
  if (target.path == "/cover") {
    answer_cover(std::move(stream), request, target);
    return;
  }
  // Only /frames and /channel get this far, and refusal() has made sure both carry an id, so at()
  // does not throw.
  const std::string& id = target.query.at("id");
  open_channel(std::move(stream), std::move(request), id,
               target.path == "/frames" ? ChannelTransport::stream : ChannelTransport::websocket);
}

// ---- events to every page ---------------------------------------------------------

void BridgeServer::Impl::emit(std::string_view event, std::string json_payload) {
  // The payload is inserted as it stands, so it must already be valid JSON; only the event name is
  // escaped. Event "x" with payload "null" gives {"event":"x","payload":null}.
  std::string text = "{\"event\":" + nlohmann::json(std::string(event)).dump() + ",\"payload\":" + json_payload + "}";
  // `controls` belongs to the network thread, so the list is touched only inside the posted task,
  // whichever thread emits.
  net::post(ioc, [self = shared_from_this(), text = std::move(text)] {
    auto& list = self->controls;
    std::erase_if(list, [](const std::weak_ptr<ControlSession>& weak) { return weak.expired(); });
    for (auto& weak : list)
      if (auto session = weak.lock()) session->send_text(text);
  });
}

// ---- public face -----------------------------------------------------------------

BridgeServer::BridgeServer(BridgeConfig config, const CommandTable& commands, UiThread& ui,
                           host::SerialQueue& receiver_queue)
    : impl_(std::make_shared<Impl>(std::move(config), commands, ui, receiver_queue)) {}

// stop() makes run() return without waiting for pending operations, and the join ensures no
// handler is still running on the network thread. Without a successful start() there is no thread
// to join.
BridgeServer::~BridgeServer() {
  impl_->ioc.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void BridgeServer::start() {
  beast::error_code error;
  tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), impl_->config.port);
  impl_->acceptor.open(endpoint.protocol(), error);
  // Each step runs only if those before it succeeded, so `error` still holds the first failure
  // when it is tested.
  if (!error) impl_->acceptor.bind(endpoint, error);
  if (!error) impl_->acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error) throw std::runtime_error("Could not open the bridge's port on 127.0.0.1: " + error.message());
  // With a configured port of 0 the system picks one, so the real number is read back from the
  // socket.
  impl_->port = impl_->acceptor.local_endpoint().port();
  // This needs the port read above, and must come before the thread starts, because refusal()
  // reads the list there without a lock.
  if (impl_->config.serve_page) impl_->config.allowed_origins.push_back(http_origin());
  // The accept must be pending before run() starts: with no work, run() would return at once and
  // end the thread.
  impl_->accept_next();
  impl_->thread = std::thread([impl = impl_] { impl->ioc.run(); });
}

std::uint16_t BridgeServer::port() const { return impl_->port; }

std::string BridgeServer::http_origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

// The handle shares ownership of the state and may outlive the server. Events emitted after the
// server is gone are queued on a stopped context and reach no page.
host::AppHandlePtr BridgeServer::app_handle() const { return impl_; }

}  // namespace vistrel::shell
