// Saving a picture the page sends (WebSocket /picture, in the window only;
// `name`, when several phones mirror, is whose it is): the bytes are handed
// to a worker, never saved on the network thread.
#include <filesystem>
#include <span>

#include <nlohmann/json.hpp>

#include "host/conventions.hpp"
#include "host/picture_saver.hpp"
#include "shell/bridge_internal.hpp"

namespace vistrel::shell {
namespace {

// The page sends one binary message (a PNG) and gets one JSON text back:
// {"file": name, "folder": path} or {"error": sentence}. Then it closes.
class PictureSession : public std::enable_shared_from_this<PictureSession> {
 public:
  PictureSession(std::shared_ptr<BridgeServer::Impl> server, beast::tcp_stream stream, std::string phone_name)
      : server_(std::move(server)), ws_(std::move(stream)), phone_name_(std::move(phone_name)) {}

  void start(Request request) {
    ws_.set_option(websocket::stream_base::timeout{std::chrono::seconds(30), std::chrono::seconds(30), false});
    ws_.read_message_max(host::kMaxPictureBytes);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code error) {
      if (error) return;
      self->ws_.async_read(self->buffer_, [self](beast::error_code read_error, std::size_t) {
        if (read_error) return;
        if (!self->ws_.got_binary()) return self->answer({{"error", host::could_not_save_picture("it is not an image")}});
        // Saving touches the disk: a worker does it, never the network thread.
        net::post(self->server_->workers, [self] {
          auto data = self->buffer_.cdata();
          std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data.data()), data.size());
          nlohmann::json reply;
          try {
            auto saved = self->server_->config.save_picture(bytes, self->phone_name_);
            if (saved) {
              const std::filesystem::path& file = saved.value();
              reply = {{"file", host::path_text(file.filename())}, {"folder", host::path_text(file.parent_path())}};
            } else {
              reply = {{"error", saved.reason()}};
            }
          } catch (const std::exception& failure) {
            reply = {{"error", host::could_not_save_picture(failure.what())}};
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
  // Whose picture it is, when several phones mirror (the page's `name`).
  std::string phone_name_;
};

}  // namespace

void open_picture_session(std::shared_ptr<BridgeServer::Impl> server, beast::tcp_stream stream, Request request,
                          const core::RequestTarget& target) {
  auto name = target.query.find("name");
  std::make_shared<PictureSession>(std::move(server), std::move(stream),
                                   name == target.query.end() ? std::string() : name->second)
      ->start(std::move(request));
}

}  // namespace vistrel::shell
