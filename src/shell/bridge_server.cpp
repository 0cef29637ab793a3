#include "shell/bridge_server.hpp"

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <array>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "host/conventions.hpp"
#include "shell/commands.hpp"
#include "shell/embedded_files.hpp"
#include "shell/secret_token.hpp"
#include "shell/ui_thread.hpp"

namespace vistrel::shell {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Request = http::request<http::string_body>;

// A page that stops reading its events and replies is dropped rather than
// letting the host's memory grow without bound: past this many messages, or
// this many bytes (a reply may echo up to a whole request).
constexpr std::size_t kMaxQueuedEvents = 20000;
constexpr std::size_t kMaxQueuedEventBytes = 16 << 20;
constexpr std::size_t kMaxCommandMessage = 1 << 20;
// Far deeper than any request of the page; copying a JSON value is
// recursive, so deeper ones are refused before they are parsed.
constexpr int kMaxJsonNesting = 64;

// A plain HTTP connection is closed when no complete request has arrived
// for this long, and after this many requests, so no client can hold a
// descriptor for ever by trickling requests.
constexpr auto kHttpIdleLimit = std::chrono::seconds(10);
constexpr int kMaxRequestsPerConnection = 100;

struct Target {
  std::string path;
  std::unordered_map<std::string, std::string> query;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i] == '+' ? ' ' : text[i]);
    }
  }
  return out;
}

Target parse_target(std::string_view target) {
  Target parsed;
  auto question = target.find('?');
  parsed.path = percent_decode(target.substr(0, question));
  if (question == std::string_view::npos) return parsed;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto equals = pair.find('=');
    std::string key = percent_decode(pair.substr(0, equals));
    std::string value = equals == std::string_view::npos ? "" : percent_decode(pair.substr(equals + 1));
    parsed.query.emplace(std::move(key), std::move(value));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return parsed;
}

// Whether the JSON text nests arrays and objects deeper than `limit`;
// brackets inside strings do not count.
bool nested_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

std::string reply_text(const nlohmann::json& id, const CommandResult& result) {
  std::string text = "{\"id\":" + id.dump() + ",\"ok\":" + (result.ok ? "true" : "false");
  if (result.ok) {
    text += ",\"value\":" + result.text + "}";
  } else {
    text += ",\"error\":" + nlohmann::json(result.text).dump() + "}";
  }
  return text;
}

void set_no_delay(beast::tcp_stream& stream) {
  beast::error_code ignored;
  stream.socket().set_option(tcp::no_delay(true), ignored);
}

}  // namespace

class ControlSession;
class ChannelSession;

struct BridgeServer::Impl : std::enable_shared_from_this<Impl>, host::AppHandle, ChannelClaims {
  Impl(BridgeConfig config_in, const CommandTable& commands_in, UiThread& ui_in)
      : config(std::move(config_in)), commands(commands_in), ui(ui_in) {}

  BridgeConfig config;
  const CommandTable& commands;
  UiThread& ui;
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  net::thread_pool workers{2};
  std::thread thread;
  std::uint16_t port = 0;

  std::vector<std::weak_ptr<ControlSession>> controls;  // network thread only
  std::mutex channels_mutex;
  std::unordered_map<std::string, std::shared_ptr<ChannelSession>> unclaimed_channels;

  void accept_next();
  void open_connection(beast::tcp_stream stream, Request request);  // a bridge or channel connection
  std::optional<std::string> refusal(const Target& target, const Request& request) const;
  void handle_request(const std::shared_ptr<ControlSession>& session, const std::string& text);
  void forget_channel(const std::string& id, const ChannelSession* session);

  void emit(std::string_view event, std::string json_payload) override;
  host::FrameChannelPtr claim(std::string_view id) override;
};

// ---- command and event connection ------------------------------------------

class ControlSession : public std::enable_shared_from_this<ControlSession> {
 public:
  ControlSession(std::shared_ptr<BridgeServer::Impl> server, beast::tcp_stream stream)
      : server_(std::move(server)), ws_(std::move(stream)) {}

  void start(Request request) {
    ws_.set_option(websocket::stream_base::timeout{std::chrono::seconds(30), websocket::stream_base::none(), false});
    ws_.read_message_max(kMaxCommandMessage);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code error) {
      if (error) return;
      self->server_->controls.push_back(self);
      self->read_next();
    });
  }

  void send_text(std::string text) {
    if (closed_) return;
    if (queue_.size() >= kMaxQueuedEvents || queued_bytes_ + text.size() > kMaxQueuedEventBytes) {
      // It reads nothing, so no close message could reach it either.
      closed_ = true;
      beast::get_lowest_layer(ws_).close();
      return;
    }
    queued_bytes_ += text.size();
    queue_.push_back(std::move(text));
    if (!writing_) write_next();
  }

 private:
  void read_next() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error) {
        self->closed_ = true;
        return;
      }
      std::string text = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      self->server_->handle_request(self, text);
      self->read_next();
    });
  }

  void write_next() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(queue_.front()), [self = shared_from_this()](beast::error_code error, std::size_t) {
      self->queued_bytes_ -= self->queue_.front().size();
      self->queue_.pop_front();
      self->writing_ = false;
      if (error) {
        self->closed_ = true;
        self->queue_.clear();
        self->queued_bytes_ = 0;
        return;
      }
      if (!self->queue_.empty()) self->write_next();
    });
  }

  std::shared_ptr<BridgeServer::Impl> server_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool closed_ = false;
};

// ---- frame channel connection ------------------------------------------------

// One frame channel: a queue of messages written one after another. The
// transport is a WebSocket (any page), or in the application window a plain
// stream of length-prefixed messages read by the web process's own frame
// reader, which spares each message the browser's WebSocket path.
class ChannelSession : public std::enable_shared_from_this<ChannelSession> {
 public:
  explicit ChannelSession(std::shared_ptr<BridgeServer::Impl> server, std::string id)
      : server_(std::move(server)), id_(std::move(id)) {}
  virtual ~ChannelSession() = default;

  // Network thread: completes the opening, then starts reading and writing.
  virtual void start(Request request) = 0;

  // Any thread: blocks until the message is written or the channel failed.
  bool send(std::vector<std::uint8_t>&& message) {
    auto done = std::make_shared<std::promise<bool>>();
    auto written = done->get_future();
    net::post(executor(), [self = shared_from_this(), message = std::move(message), done]() mutable {
      self->enqueue(Outgoing{std::move(message), std::move(done)});
    });
    try {
      return written.get();
    } catch (const std::future_error&) {
      return false;  // the network thread is gone
    }
  }

  // Network thread: the host dropped its last reference; close once drained.
  void release() {
    released_ = true;
    close_if_done();
  }

 protected:
  using Written = std::function<void(beast::error_code)>;

  virtual net::any_io_executor executor() = 0;
  virtual void write_message(const std::vector<std::uint8_t>& bytes, Written written) = 0;
  virtual void close_transport() = 0;

  // Network thread, once the transport is open.
  void opened() {
    open_ = true;
    write_next();
  }

  // The channel is over: every waiting sender hears so at once. A message
  // being written stays with its write, whose completion answers its sender.
  void fail() {
    if (failed_) return;
    failed_ = true;
    for (auto& outgoing : queue_) outgoing.done->set_value(false);
    queue_.clear();
    server_->forget_channel(id_, this);
  }

 private:
  struct Outgoing {
    std::vector<std::uint8_t> bytes;
    std::shared_ptr<std::promise<bool>> done;
  };

  void enqueue(Outgoing outgoing) {
    if (failed_ || closing_) {
      outgoing.done->set_value(false);
      return;
    }
    queue_.push_back(std::move(outgoing));
    write_next();
  }

  // The queue holds only messages not yet started; the one being written is
  // `in_flight_`, owned by its write until the completion handler runs.
  void write_next() {
    if (!open_ || in_flight_ || failed_) return;
    if (queue_.empty()) return close_if_done();
    in_flight_ = std::move(queue_.front());
    queue_.pop_front();
    write_message(in_flight_->bytes, [self = shared_from_this()](beast::error_code error) {
      Outgoing sent = std::move(*self->in_flight_);
      self->in_flight_.reset();
      sent.done->set_value(!error && !self->failed_);
      if (error) return self->fail();
      self->write_next();
    });
  }

  void close_if_done() {
    if (!released_ || !open_ || in_flight_ || closing_ || failed_ || !queue_.empty()) return;
    closing_ = true;
    close_transport();
  }

  std::shared_ptr<BridgeServer::Impl> server_;
  std::string id_;
  std::deque<Outgoing> queue_;
  std::optional<Outgoing> in_flight_;
  bool open_ = false;
  bool failed_ = false;
  bool released_ = false;
  bool closing_ = false;
};

class WebSocketChannel final : public ChannelSession {
 public:
  WebSocketChannel(std::shared_ptr<BridgeServer::Impl> server, beast::tcp_stream stream, std::string id)
      : ChannelSession(std::move(server), std::move(id)), ws_(std::move(stream)) {}

  void start(Request request) override {
    ws_.set_option(websocket::stream_base::timeout{std::chrono::seconds(30), websocket::stream_base::none(), false});
    ws_.auto_fragment(false);
    ws_.binary(true);
    ws_.read_message_max(64 * 1024);
    ws_.async_accept(request, [self = shared_this()](beast::error_code error) {
      if (error) return self->fail();
      self->read_next();
      self->opened();
    });
  }

 private:
  std::shared_ptr<WebSocketChannel> shared_this() {
    return std::static_pointer_cast<WebSocketChannel>(shared_from_this());
  }
  net::any_io_executor executor() override { return ws_.get_executor(); }

  void write_message(const std::vector<std::uint8_t>& bytes, Written written) override {
    ws_.async_write(net::buffer(bytes), [written = std::move(written)](beast::error_code error, std::size_t) {
      written(error);
    });
  }

  void close_transport() override {
    ws_.async_close(websocket::close_code::normal, [self = shared_this()](beast::error_code) {});
  }

  void read_next() {
    // The page sends nothing but control frames; reading keeps them flowing
    // and tells us when the page has gone.
    ws_.async_read(buffer_, [self = shared_this()](beast::error_code error, std::size_t) {
      self->buffer_.consume(self->buffer_.size());
      if (error) return self->fail();
      self->read_next();
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
};

// The stream form: after the HTTP response head, each message as a 4-byte
// big-endian length and its bytes; the end of the stream ends the channel.
class StreamChannel final : public ChannelSession {
 public:
  StreamChannel(std::shared_ptr<BridgeServer::Impl> server, beast::tcp_stream stream, std::string id)
      : ChannelSession(std::move(server), std::move(id)), stream_(std::move(stream)) {}

  void start(Request) override {
    static const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nCache-Control: no-store\r\n"
        "Connection: close\r\n\r\n";
    net::async_write(stream_, net::buffer(head), [self = shared_this()](beast::error_code error, std::size_t) {
      if (error) return self->fail();
      self->watch_for_end();
      self->opened();
    });
  }

 private:
  std::shared_ptr<StreamChannel> shared_this() { return std::static_pointer_cast<StreamChannel>(shared_from_this()); }
  net::any_io_executor executor() override { return stream_.get_executor(); }

  void write_message(const std::vector<std::uint8_t>& bytes, Written written) override {
    const auto size = static_cast<std::uint32_t>(bytes.size());
    prefix_ = {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
               static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    std::array<net::const_buffer, 2> buffers{net::buffer(prefix_), net::buffer(bytes)};
    net::async_write(stream_, buffers, [written = std::move(written)](beast::error_code error, std::size_t) {
      written(error);
    });
  }

  void close_transport() override {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  void watch_for_end() {
    // The reader sends nothing; its end (or any byte) closes the channel.
    stream_.async_read_some(net::buffer(scratch_), [self = shared_this()](beast::error_code, std::size_t) {
      self->fail();
      beast::error_code ignored;
      self->stream_.socket().close(ignored);
    });
  }

  beast::tcp_stream stream_;
  std::array<std::uint8_t, 4> prefix_{};
  std::array<std::uint8_t, 16> scratch_{};
};

// The host's reference to a claimed channel; the last one going away closes it.
class ClaimedChannel final : public host::FrameChannel {
 public:
  ClaimedChannel(std::shared_ptr<ChannelSession> session, net::io_context& ioc) : session_(std::move(session)), ioc_(ioc) {}
  ~ClaimedChannel() override {
    net::post(ioc_, [session = std::move(session_)] { session->release(); });
  }
  bool send(std::vector<std::uint8_t>&& message) override { return session_->send(std::move(message)); }

 private:
  std::shared_ptr<ChannelSession> session_;
  net::io_context& ioc_;
};

// ---- a picture to save -----------------------------------------------------------

// The page sends one binary message (a PNG) and gets one JSON text back:
// {"file": name, "folder": path} or {"error": sentence}. Then it closes.
class PictureSession : public std::enable_shared_from_this<PictureSession> {
 public:
  PictureSession(std::shared_ptr<BridgeServer::Impl> server, beast::tcp_stream stream)
      : server_(std::move(server)), ws_(std::move(stream)) {}

  void start(Request request) {
    ws_.set_option(websocket::stream_base::timeout{std::chrono::seconds(30), std::chrono::seconds(30), false});
    ws_.read_message_max(host::kMaxPictureBytes);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code error) {
      if (error) return;
      self->ws_.async_read(self->buffer_, [self](beast::error_code read_error, std::size_t) {
        if (read_error) return;
        if (!self->ws_.got_binary()) return self->answer({{"error", "Could not save the picture: it is not an image."}});
        // Saving touches the disk: a worker does it, never the network thread.
        net::post(self->server_->workers, [self] {
          auto data = self->buffer_.cdata();
          std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data.data()), data.size());
          nlohmann::json reply;
          try {
            auto saved = self->server_->config.save_picture(bytes);
            if (auto* file = std::get_if<std::filesystem::path>(&saved)) {
              reply = {{"file", host::path_text(file->filename())}, {"folder", host::path_text(file->parent_path())}};
            } else {
              reply = {{"error", std::get<std::string>(saved)}};
            }
          } catch (const std::exception& failure) {
            reply = {{"error", std::string("Could not save the picture: ") + failure.what()}};
          }
          net::post(self->server_->ioc, [self, reply = std::move(reply)] { self->answer(reply); });
        });
      });
    });
  }

 private:
  void answer(const nlohmann::json& reply) {
    text_ = reply.dump();
    ws_.text(true);
    ws_.async_write(net::buffer(text_), [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error) return;
      self->ws_.async_close(websocket::close_code::normal, [self](beast::error_code) {});
    });
  }

  std::shared_ptr<BridgeServer::Impl> server_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::string text_;
};

// ---- plain HTTP: the page in browser mode, and the bridge connections --------

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(std::shared_ptr<BridgeServer::Impl> server, tcp::socket socket)
      : server_(std::move(server)), stream_(std::move(socket)) {}

  void read_next() {
    if (++requests_ > kMaxRequestsPerConnection) return shut_down();
    parser_.emplace();
    parser_->body_limit(16 * 1024);
    stream_.expires_after(kHttpIdleLimit);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error) return self->shut_down();
      Request request = self->parser_->release();
      if (websocket::is_upgrade(request) || parse_target(request.target()).path == "/frames") {
        self->stream_.expires_never();
        return self->server_->open_connection(std::move(self->stream_), std::move(request));
      }
      self->serve(request);
    });
  }

 private:
  void serve(const Request& request) {
    auto response = std::make_shared<http::response<http::string_body>>();
    response->version(request.version());
    response->keep_alive(request.keep_alive());
    response->set(http::field::server, "Vistrel");
    std::optional<std::string> body;
    Target target = parse_target(request.target());
    if (server_->config.serve_page && (request.method() == http::verb::get || request.method() == http::verb::head)) {
      body = read_embedded_file(target.path);
    }
    if (body) {
      response->result(http::status::ok);
      response->set(http::field::content_type, content_type_for(target.path));
      response->set(http::field::cache_control, "no-cache");
      response->body() = request.method() == http::verb::head ? std::string() : std::move(*body);
    } else {
      response->result(http::status::not_found);
      response->set(http::field::content_type, "text/plain; charset=utf-8");
      response->body() = "Not found.\n";
    }
    response->prepare_payload();
    http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code error, std::size_t) {
      if (error || response->need_eof()) return self->shut_down();
      self->read_next();
    });
  }

  void shut_down() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  std::shared_ptr<BridgeServer::Impl> server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  int requests_ = 0;
};

// ---- the server ----------------------------------------------------------------

void BridgeServer::Impl::accept_next() {
  acceptor.async_accept(ioc, [self = shared_from_this()](beast::error_code error, tcp::socket socket) {
    if (!self->acceptor.is_open()) return;
    if (error) {
      // A lasting failure (out of descriptors, say) must not spin the
      // network thread; idle connections time out meanwhile.
      auto pause = std::make_shared<net::steady_timer>(self->ioc, std::chrono::milliseconds(50));
      pause->async_wait([self, pause](beast::error_code) { self->accept_next(); });
      return;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<HttpSession>(self, std::move(socket))->read_next();
    self->accept_next();
  });
}

std::optional<std::string> BridgeServer::Impl::refusal(const Target& target, const Request& request) const {
  auto token = target.query.find("token");
  if (token == target.query.end() || !tokens_equal(token->second, config.token)) return "Refused: wrong or missing token.";
  std::string_view origin = request[http::field::origin];
  bool allowed = false;
  for (const auto& candidate : config.allowed_origins) allowed = allowed || origin == candidate;
  if (!allowed) return "Refused: this origin may not use the bridge.";
  // The stream form of a channel is a plain request; the others are WebSocket upgrades.
  const bool known = target.path == "/frames"    ? !websocket::is_upgrade(request)
                     : target.path == "/picture" ? config.save_picture != nullptr
                                                 : target.path == "/bridge" || target.path == "/channel";
  if (!known) return "Refused: unknown bridge endpoint.";
  if (target.path == "/frames" || target.path == "/channel") {
    auto id = target.query.find("id");
    if (id == target.query.end() || id->second.empty() || id->second.size() > 128) return "Refused: a channel needs an id.";
  }
  return std::nullopt;
}

void BridgeServer::Impl::open_connection(beast::tcp_stream stream, Request request) {
  Target target = parse_target(request.target());
  if (auto refused = refusal(target, request)) {
    auto response = std::make_shared<http::response<http::string_body>>(http::status::forbidden, request.version());
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    response->body() = *refused + "\n";
    response->keep_alive(false);
    response->prepare_payload();
    auto owned = std::make_shared<beast::tcp_stream>(std::move(stream));
    http::async_write(*owned, *response, [owned, response](beast::error_code, std::size_t) {
      beast::error_code ignored;
      owned->socket().shutdown(tcp::socket::shutdown_both, ignored);
    });
    return;
  }
  set_no_delay(stream);
  if (target.path == "/bridge") {
    std::make_shared<ControlSession>(shared_from_this(), std::move(stream))->start(std::move(request));
    return;
  }
  if (target.path == "/picture") {
    std::make_shared<PictureSession>(shared_from_this(), std::move(stream))->start(std::move(request));
    return;
  }
  const std::string& id = target.query.at("id");
  std::shared_ptr<ChannelSession> session;
  if (target.path == "/frames") {
    session = std::make_shared<StreamChannel>(shared_from_this(), std::move(stream), id);
  } else {
    session = std::make_shared<WebSocketChannel>(shared_from_this(), std::move(stream), id);
  }
  {
    // Registered before the handshake completes, so a command that names the
    // channel right after the page saw it open always finds it.
    std::lock_guard lock(channels_mutex);
    unclaimed_channels.insert_or_assign(id, session);
  }
  session->start(std::move(request));
}

void BridgeServer::Impl::forget_channel(const std::string& id, const ChannelSession* session) {
  std::lock_guard lock(channels_mutex);
  auto found = unclaimed_channels.find(id);
  if (found != unclaimed_channels.end() && found->second.get() == session) unclaimed_channels.erase(found);
}

host::FrameChannelPtr BridgeServer::Impl::claim(std::string_view id) {
  std::lock_guard lock(channels_mutex);
  auto found = unclaimed_channels.find(std::string(id));
  if (found == unclaimed_channels.end()) return nullptr;
  auto session = std::move(found->second);
  unclaimed_channels.erase(found);
  return std::make_shared<ClaimedChannel>(std::move(session), ioc);
}

void BridgeServer::Impl::handle_request(const std::shared_ptr<ControlSession>& session, const std::string& text) {
  if (nested_deeper_than(text, kMaxJsonNesting)) {
    return session->send_text(reply_text(nullptr, CommandResult::error("Malformed request: nested too deeply.")));
  }
  nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    return session->send_text(reply_text(nullptr, CommandResult::error("Malformed request: not a JSON object.")));
  }
  auto id_field = request.find("id");
  if (id_field == request.end() || (!id_field->is_number_integer() && !id_field->is_string())) {
    return session->send_text(reply_text(nullptr, CommandResult::error("Malformed request: it has no id.")));
  }
  nlohmann::json id = *id_field;
  auto name = request.find("cmd");
  if (name == request.end() || !name->is_string()) {
    return session->send_text(reply_text(id, CommandResult::error("Malformed request: it names no command.")));
  }
  nlohmann::json args = request.contains("args") ? request["args"] : nlohmann::json::object();
  if (!args.is_object()) {
    return session->send_text(reply_text(id, CommandResult::error("Malformed request: its args are not an object.")));
  }
  const Command* command = commands.find(name->get<std::string>());
  if (command == nullptr) {
    return session->send_text(reply_text(id, CommandResult::error("Unknown command `" + name->get<std::string>() + "`.")));
  }
  auto job = [self = shared_from_this(), weak = std::weak_ptr<ControlSession>(session), command, args = std::move(args),
              id]() {
    CommandResult result;
    try {
      result = command->run(args, *self);
    } catch (const std::exception& error) {
      result = CommandResult::error(std::string("The command failed: ") + error.what());
    }
    net::post(self->ioc, [weak, reply = reply_text(id, result)]() mutable {
      if (auto live = weak.lock()) live->send_text(std::move(reply));
    });
  };
  if (command->run_on == RunOn::ui_thread) {
    ui.post(std::move(job));
  } else {
    net::post(workers, std::move(job));
  }
}

void BridgeServer::Impl::emit(std::string_view event, std::string json_payload) {
  std::string text = "{\"event\":" + nlohmann::json(std::string(event)).dump() + ",\"payload\":" + json_payload + "}";
  net::post(ioc, [self = shared_from_this(), text = std::move(text)] {
    auto& list = self->controls;
    std::erase_if(list, [](const std::weak_ptr<ControlSession>& weak) { return weak.expired(); });
    for (auto& weak : list)
      if (auto session = weak.lock()) session->send_text(text);
  });
}

// ---- public face -----------------------------------------------------------------

BridgeServer::BridgeServer(BridgeConfig config, const CommandTable& commands, UiThread& ui)
    : impl_(std::make_shared<Impl>(std::move(config), commands, ui)) {}

BridgeServer::~BridgeServer() {
  impl_->ioc.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void BridgeServer::start() {
  beast::error_code error;
  tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), impl_->config.port);
  impl_->acceptor.open(endpoint.protocol(), error);
  if (!error) impl_->acceptor.bind(endpoint, error);
  if (!error) impl_->acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error) throw std::runtime_error("Could not open the bridge's port on 127.0.0.1: " + error.message());
  impl_->port = impl_->acceptor.local_endpoint().port();
  if (impl_->config.serve_page) impl_->config.allowed_origins.push_back(http_origin());
  impl_->accept_next();
  impl_->thread = std::thread([impl = impl_] { impl->ioc.run(); });
}

std::uint16_t BridgeServer::port() const { return impl_->port; }

std::string BridgeServer::http_origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

host::AppHandlePtr BridgeServer::app_handle() const { return impl_; }

}  // namespace vistrel::shell
