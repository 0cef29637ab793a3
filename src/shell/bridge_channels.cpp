// The frame channels: a page opens one per stream of frames (WebSocket
// /channel, or GET /frames as a plain length-prefixed stream in the window),
// it waits unclaimed until a command names it, and the host's claim on it
// decides when it closes.
#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>

#include "shell/bridge_internal.hpp"

namespace vistrel::shell {

// One frame channel: a bounded queue of messages written one after another
// by the network thread. Senders on other threads only queue: the network
// thread is woken when the queue goes from idle to busy, and from then on
// each completed write starts the next, so a steady stream costs no hand-off
// per message. The transport is a WebSocket (any page), or in the
// application window a plain stream of length-prefixed messages read by the
// web process's own frame reader, which spares each message the browser's
// WebSocket path.
class ChannelSession : public std::enable_shared_from_this<ChannelSession> {
 public:
  explicit ChannelSession(std::shared_ptr<BridgeServer::Impl> server, std::string id)
      : server_(std::move(server)), id_(std::move(id)) {}
  virtual ~ChannelSession() = default;

  // Network thread: completes the opening, then starts reading and writing.
  virtual void start(Request request) = 0;

  // Any thread (see host::FrameChannel).
  host::ChannelOffer offer(core::SharedBytes message, bool wait_for_room) {
    std::unique_lock lock(mutex_);
    const std::size_t size = message->size();
    auto has_room = [&] { return queued_bytes_ == 0 || queued_bytes_ + size <= host::kFrameChannelQueueBytes; };
    if (wait_for_room) room_.wait(lock, [&] { return failed_ || has_room(); });
    if (failed_) return host::ChannelOffer::gone;
    if (!has_room()) return host::ChannelOffer::full;
    queue_.push_back(std::move(message));
    queued_bytes_ += size;
    if (!pumping_) {
      pumping_ = true;
      lock.unlock();
      net::post(executor(), [self = shared_from_this()] { self->write_next(); });
    }
    return host::ChannelOffer::queued;
  }

  // Network thread: the host dropped its last reference; close once drained.
  void release() {
    released_ = true;
    close_if_done();
  }

 protected:
  using Written = std::function<void(beast::error_code)>;

  virtual net::any_io_executor executor() = 0;
  virtual void write_message(std::span<const std::uint8_t> bytes, Written written) = 0;
  virtual void close_transport() = 0;

  // Network thread, once the transport is open.
  void opened() {
    open_ = true;
    write_next();
  }

  // The channel is over: what waits is dropped, and every sender hears so.
  void fail() {
    {
      std::lock_guard lock(mutex_);
      if (failed_) return;
      failed_ = true;
      queue_.clear();
      queued_bytes_ = 0;
    }
    room_.notify_all();
    server_->forget_channel(id_, this);
  }

 private:
  // Network thread. The message being written stays counted in the queue's
  // bytes until its write completes, so the bound covers it too.
  void write_next() {
    if (!open_ || in_flight_) return;
    {
      std::lock_guard lock(mutex_);
      if (failed_) return;
      if (queue_.empty()) {
        pumping_ = false;
      } else {
        in_flight_ = std::move(queue_.front());
        queue_.pop_front();
      }
    }
    if (!in_flight_) return close_if_done();
    write_message(*in_flight_, [self = shared_from_this()](beast::error_code error) {
      {
        std::lock_guard lock(self->mutex_);
        if (!self->failed_) self->queued_bytes_ -= self->in_flight_->size();
      }
      self->room_.notify_all();
      self->in_flight_.reset();
      if (error) return self->fail();
      self->write_next();
    });
  }

  void close_if_done() {
    if (!released_ || !open_ || in_flight_ || closing_) return;
    {
      std::lock_guard lock(mutex_);
      if (failed_ || !queue_.empty()) return;
    }
    closing_ = true;
    close_transport();
  }

  std::shared_ptr<BridgeServer::Impl> server_;
  std::string id_;
  // Shared with the senders.
  std::mutex mutex_;
  std::condition_variable room_;
  std::deque<core::SharedBytes> queue_;  // not yet started
  std::size_t queued_bytes_ = 0;
  bool pumping_ = false;  // the network thread has been woken and not yet found the queue empty
  bool failed_ = false;
  // The network thread's own.
  core::SharedBytes in_flight_;
  bool open_ = false;
  bool released_ = false;
  bool closing_ = false;
};

namespace {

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

  void write_message(std::span<const std::uint8_t> bytes, Written written) override {
    ws_.async_write(net::buffer(bytes.data(), bytes.size()), [written = std::move(written)](beast::error_code error, std::size_t) {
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

  void write_message(std::span<const std::uint8_t> bytes, Written written) override {
    const auto size = static_cast<std::uint32_t>(bytes.size());
    prefix_ = {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
               static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    std::array<net::const_buffer, 2> buffers{net::buffer(prefix_), net::buffer(bytes.data(), bytes.size())};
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
  host::ChannelOffer offer(core::SharedBytes message) override { return session_->offer(std::move(message), false); }
  bool send(core::SharedBytes message) override {
    return session_->offer(std::move(message), true) == host::ChannelOffer::queued;
  }

 private:
  std::shared_ptr<ChannelSession> session_;
  net::io_context& ioc_;
};

}  // namespace

// ---- the registry of channels not yet claimed ---------------------------------

void BridgeServer::Impl::open_channel(beast::tcp_stream stream, Request request, const std::string& id,
                                      ChannelTransport transport) {
  std::shared_ptr<ChannelSession> session;
  if (transport == ChannelTransport::stream) {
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

}  // namespace vistrel::shell
