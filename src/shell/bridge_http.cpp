// Plain HTTP on the bridge's port: the page itself in browser mode (from
// the files stored in the executable), and the hand-over of any request for
// one of the bridge's connections, and a playing track's cover (/cover).
#include <chrono>

#include "core/text_lines.hpp"
#include "shell/bridge_internal.hpp"
#include "shell/embedded_files.hpp"

namespace vistrel::shell {
namespace {

// A plain HTTP connection is closed when no complete request has arrived
// for this long, and after this many requests, so no client can hold a
// descriptor for ever by trickling requests.
constexpr auto kHttpIdleLimit = std::chrono::seconds(10);
constexpr int kMaxRequestsPerConnection = 100;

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
      core::RequestTarget target = core::parse_request_target(request.target());
      if (websocket::is_upgrade(request) || target.path == "/frames" || target.path == "/cover") {
        self->stream_.expires_never();
        return self->server_->open_connection(std::move(self->stream_), std::move(request), std::move(target));
      }
      self->serve(request, target);
    });
  }

 private:
  void serve(const Request& request, const core::RequestTarget& target) {
    auto response = std::make_shared<http::response<http::string_body>>();
    response->version(request.version());
    response->keep_alive(request.keep_alive());
    response->set(http::field::server, "Vistrel");
    std::optional<std::string> body;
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

// Receiver and cover numbers as the page sends them: 1 to 9 digits.
std::optional<unsigned> query_number(const core::RequestTarget& target, const std::string& key) {
  auto found = target.query.find(key);
  if (found == target.query.end()) return std::nullopt;
  std::size_t at = 0;
  auto number = core::read_decimal(found->second, at);
  return at == found->second.size() ? number : std::nullopt;
}

}  // namespace

void BridgeServer::Impl::answer_cover(beast::tcp_stream stream, const Request& request,
                                      const core::RequestTarget& target) {
  // The body is a view of the shelf's bytes, kept alive until written: a
  // cover of megabytes is not copied for each request.
  auto response = std::make_shared<http::response<http::span_body<const std::uint8_t>>>();
  response->version(request.version());
  response->keep_alive(false);
  response->set(http::field::server, "Vistrel");
  // The page draws it (its tests compare the pixels): its own origin may read it.
  response->set(http::field::access_control_allow_origin, request[http::field::origin]);
  response->set(http::field::vary, "Origin");
  response->set(http::field::cache_control, "no-store");
  auto receiver = query_number(target, "receiver");
  auto number = query_number(target, "n");
  core::SharedBytes cover = receiver && number && request.method() == http::verb::get
                                ? config.cover_art(*receiver, *number)
                                : nullptr;
  if (cover) {
    response->result(http::status::ok);
    response->set(http::field::content_type, "image/jpeg");
    response->body() = {cover->data(), cover->size()};
  } else {
    response->result(http::status::not_found);
  }
  response->prepare_payload();
  auto owned = std::make_shared<beast::tcp_stream>(std::move(stream));
  owned->expires_after(std::chrono::seconds(30));
  http::async_write(*owned, *response, [owned, response, cover](beast::error_code, std::size_t) {
    beast::error_code ignored;
    owned->socket().shutdown(tcp::socket::shutdown_send, ignored);
  });
}

void open_http_session(std::shared_ptr<BridgeServer::Impl> server, tcp::socket socket) {
  std::make_shared<HttpSession>(std::move(server), std::move(socket))->read_next();
}

}  // namespace vistrel::shell
