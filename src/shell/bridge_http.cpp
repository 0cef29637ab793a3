// Plain HTTP on the bridge's port: the page itself in browser mode (from
// the files stored in the executable), and the hand-over of any request for
// one of the bridge's connections.
#include <chrono>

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
      if (websocket::is_upgrade(request) || target.path == "/frames") {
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

}  // namespace

void open_http_session(std::shared_ptr<BridgeServer::Impl> server, tcp::socket socket) {
  std::make_shared<HttpSession>(std::move(server), std::move(socket))->read_next();
}

}  // namespace vistrel::shell
