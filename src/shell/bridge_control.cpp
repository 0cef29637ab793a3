// The command-and-event connection (WebSocket /bridge): requests in, replies
// and events out in one bounded queue, and where each command runs.
#include <nlohmann/json.hpp>

#include "core/json_nesting.hpp"
#include "shell/bridge_internal.hpp"
#include "shell/ui_thread.hpp"

namespace vistrel::shell {
namespace {

// A page that stops reading its events and replies is dropped rather than
// letting the host's memory grow without bound: past this many messages, or
// this many bytes (a reply may echo up to a whole request).
constexpr std::size_t kMaxQueuedEvents = 20000;
constexpr std::size_t kMaxQueuedEventBytes = 16 << 20;
constexpr std::size_t kMaxCommandMessage = 1 << 20;
// Far deeper than any request of the page; copying a JSON value is
// recursive, so deeper ones are refused before they are parsed.
constexpr int kMaxJsonNesting = 64;

std::string reply_text(const nlohmann::json& id, const CommandResult& result) {
  std::string text = "{\"id\":" + id.dump() + ",\"ok\":" + (result.ok() ? "true" : "false");
  if (result.ok()) {
    text += ",\"value\":" + result.value() + "}";
  } else {
    text += ",\"error\":" + nlohmann::json(result.reason()).dump() + "}";
  }
  return text;
}

}  // namespace

ControlSession::ControlSession(std::shared_ptr<BridgeServer::Impl> server, beast::tcp_stream stream)
    : server_(std::move(server)), ws_(std::move(stream)) {}

void ControlSession::start(Request request) {
  ws_.set_option(websocket::stream_base::timeout{std::chrono::seconds(30), websocket::stream_base::none(), false});
  ws_.read_message_max(kMaxCommandMessage);
  ws_.async_accept(request, [self = shared_from_this()](beast::error_code error) {
    if (error) return;
    self->server_->controls.push_back(self);
    self->read_next();
  });
}

void ControlSession::send_text(std::string text) {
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

void ControlSession::read_next() {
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

void ControlSession::write_next() {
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

// ---- command dispatch: checks a request, then runs its command where the
// command table says (RunOn) and posts the reply back to the network thread.

void BridgeServer::Impl::handle_request(const std::shared_ptr<ControlSession>& session, const std::string& text) {
  if (core::nested_deeper_than(text, kMaxJsonNesting)) {
    return session->send_text(reply_text(nullptr, failed_answer("Malformed request: nested too deeply.")));
  }
  nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    return session->send_text(reply_text(nullptr, failed_answer("Malformed request: not a JSON object.")));
  }
  auto id_field = request.find("id");
  if (id_field == request.end() || (!id_field->is_number_integer() && !id_field->is_string())) {
    return session->send_text(reply_text(nullptr, failed_answer("Malformed request: it has no id.")));
  }
  nlohmann::json id = *id_field;
  auto name = request.find("cmd");
  if (name == request.end() || !name->is_string()) {
    return session->send_text(reply_text(id, failed_answer("Malformed request: it names no command.")));
  }
  nlohmann::json args = request.contains("args") ? request["args"] : nlohmann::json::object();
  if (!args.is_object()) {
    return session->send_text(reply_text(id, failed_answer("Malformed request: its args are not an object.")));
  }
  const Command* command = commands.find(name->get<std::string>());
  if (command == nullptr) {
    return session->send_text(reply_text(id, failed_answer("Unknown command `" + name->get<std::string>() + "`.")));
  }
  auto job = [self = shared_from_this(), weak = std::weak_ptr<ControlSession>(session), command, args = std::move(args),
              id]() {
    // The answer goes back through the network thread, whenever it comes.
    Reply reply = [self, weak, id](CommandResult result) {
      net::post(self->ioc, [weak, text = reply_text(id, result)]() mutable {
        if (auto live = weak.lock()) live->send_text(std::move(text));
      });
    };
    try {
      command->run(args, *self, reply);
    } catch (const std::exception& error) {
      reply(failed_answer(std::string("The command failed: ") + error.what()));
    }
  };
  switch (command->run_on) {
    case RunOn::ui_thread: return ui.post(std::move(job));
    case RunOn::receiver_queue: return receiver_queue.post(std::move(job));
    case RunOn::worker_pool: return net::post(workers, std::move(job));
  }
}

}  // namespace vistrel::shell
