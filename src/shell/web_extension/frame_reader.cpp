// Runs inside WebKitGTK's web process and gives our page a faster way to
// receive frame messages than a WebSocket: `window.__VISTREL_FRAMES__.open`
// connects straight to the bridge's stream form of a channel and reads each
// message from the socket into the ArrayBuffer the page then receives, with
// no hop through the network process and no further copy. Only pages of our
// own scheme see the object; the bridge still checks the token and origin.
#include <gio/gio.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <string>

namespace {

constexpr const char* kOwnPagePrefix = "vistrel://app/";
constexpr const char* kOrigin = "vistrel://app";
// No frame message is near this; a larger length means a broken stream.
constexpr std::uint32_t kMaxMessageBytes = 64u << 20;
// Bytes handed to the page per turn of the main loop, so that a fast sender
// never keeps the page from painting what it already has.
constexpr std::size_t kBytesPerTurn = 8u << 20;

// One open channel. It lives until its stream ends or the page closes it.
struct Reader {
  GSocket* socket = nullptr;
  GSource* source = nullptr;
  JSCValue* on_open = nullptr;
  JSCValue* on_message = nullptr;
  JSCValue* on_end = nullptr;
  std::string head;        // the HTTP response head, until its blank line
  bool head_done = false;
  std::uint8_t prefix[4]{};
  std::size_t prefix_filled = 0;
  JSCValue* array_buffer = nullptr;  // the ArrayBuffer of ArrayBuffer, for new messages
  JSCValue* message = nullptr;       // the message being read, handed to the page once full
  std::uint32_t message_size = 0;
  std::uint32_t message_filled = 0;
  bool finished = false;
};

// Calls a page function, holding it meanwhile: the page may close the
// channel from inside, which lets go of the reader's own references.
void call_page(JSCValue* function, JSCValue* argument = nullptr) {
  if (function == nullptr) return;
  g_autoptr(JSCValue) held = JSC_VALUE(g_object_ref(function));
  g_autoptr(JSCValue) ignored = argument != nullptr
                                    ? jsc_value_function_call(held, JSC_TYPE_VALUE, argument, G_TYPE_NONE)
                                    : jsc_value_function_call(held, G_TYPE_NONE);
}

void finish(Reader* reader, bool report_end) {
  if (reader->finished) return;
  reader->finished = true;
  if (reader->source != nullptr) {
    g_source_destroy(reader->source);
    g_source_unref(reader->source);
    reader->source = nullptr;
  }
  g_socket_close(reader->socket, nullptr);
  g_clear_object(&reader->message);
  g_autoptr(JSCValue) on_end = reader->on_end;
  reader->on_end = nullptr;
  // The page's functions reach its handle on this reader; letting go of them
  // lets the garbage collector free both.
  g_clear_object(&reader->on_open);
  g_clear_object(&reader->on_message);
  g_clear_object(&reader->array_buffer);
  if (report_end) call_page(on_end);
}

// The page's handle was collected. Called by the garbage collector, which
// must not be re-entered, so the reader is let go of on the next turn.
void free_reader(gpointer data) {
  g_idle_add(
      [](gpointer pending) {
        auto* reader = static_cast<Reader*>(pending);
        finish(reader, false);
        g_clear_object(&reader->socket);
        delete reader;
        return G_SOURCE_REMOVE;
      },
      data);
}

// Messages are read straight into an ArrayBuffer made by JavaScriptCore
// itself: the web process refuses ArrayBuffers over memory of our own.
bool begin_message(Reader* reader) {
  reader->message = jsc_value_constructor_call(reader->array_buffer, G_TYPE_UINT, reader->message_size, G_TYPE_NONE);
  reader->message_filled = 0;
  return reader->message != nullptr && jsc_value_is_array_buffer(reader->message) &&
         jsc_value_array_buffer_get_size(reader->message) == reader->message_size;
}

// Where the rest of the message goes. Asked anew before every read, since
// the address is only promised until the next call into JavaScriptCore.
std::uint8_t* message_tail(Reader* reader) {
  auto* data = static_cast<std::uint8_t*>(jsc_value_array_buffer_get_data(reader->message, nullptr));
  return data + reader->message_filled;
}

void deliver(Reader* reader) {
  JSCValue* message = reader->message;
  reader->message = nullptr;
  reader->prefix_filled = 0;
  call_page(reader->on_message, message);
  g_object_unref(message);
}

// Reads what the socket has without blocking, up to a turn's worth; false
// once the stream is over.
bool read_available(Reader* reader) {
  std::size_t handed_over = 0;
  while (handed_over < kBytesPerTurn) {
    char head_byte = 0;
    gchar* into;
    gsize wanted;
    if (!reader->head_done) {
      into = &head_byte;
      wanted = 1;  // byte by byte up to the blank line: the head is short
    } else if (reader->prefix_filled < 4) {
      into = reinterpret_cast<gchar*>(reader->prefix + reader->prefix_filled);
      wanted = 4 - reader->prefix_filled;
    } else {
      into = reinterpret_cast<gchar*>(message_tail(reader));
      wanted = reader->message_size - reader->message_filled;
    }
    GError* error = nullptr;
    gssize got = g_socket_receive(reader->socket, into, wanted, nullptr, &error);
    if (got < 0) {
      bool again = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
      g_error_free(error);
      return again;
    }
    if (got == 0) return false;

    if (!reader->head_done) {
      reader->head.push_back(head_byte);
      if (reader->head.size() > 4096) return false;
      if (!reader->head.ends_with("\r\n\r\n")) continue;
      if (!reader->head.starts_with("HTTP/1.1 200 ")) return false;  // refused
      reader->head_done = true;
      call_page(reader->on_open);
      if (reader->finished) return false;
      continue;
    }
    if (reader->prefix_filled < 4) {
      reader->prefix_filled += static_cast<std::size_t>(got);
      if (reader->prefix_filled < 4) continue;
      reader->message_size = (std::uint32_t{reader->prefix[0]} << 24) | (std::uint32_t{reader->prefix[1]} << 16) |
                             (std::uint32_t{reader->prefix[2]} << 8) | std::uint32_t{reader->prefix[3]};
      if (reader->message_size > kMaxMessageBytes || !begin_message(reader)) return false;
    } else {
      reader->message_filled += static_cast<std::uint32_t>(got);
    }
    if (reader->message_filled < reader->message_size) continue;
    handed_over += reader->message_size;
    deliver(reader);
    if (reader->finished) return false;  // the page closed it from its handler
  }
  return true;
}

gboolean on_readable(GSocket*, GIOCondition, gpointer data) {
  auto* reader = static_cast<Reader*>(data);
  if (reader->finished) return G_SOURCE_REMOVE;
  if (!read_available(reader)) {
    finish(reader, true);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void close_from_page(Reader* reader, gpointer) { finish(reader, false); }

// The class of the handles open() returns, one per JavaScript context.
JSCClass* reader_class(JSCContext* context) {
  auto* existing = static_cast<JSCClass*>(g_object_get_data(G_OBJECT(context), "vistrel-frame-reader"));
  if (existing != nullptr) return existing;
  JSCClass* created = jsc_context_register_class(context, "VistrelFrameReader", nullptr, nullptr, free_reader);
  jsc_class_add_method(created, "close", G_CALLBACK(close_from_page), nullptr, nullptr, G_TYPE_NONE, 0);
  g_object_set_data(G_OBJECT(context), "vistrel-frame-reader", created);
  return created;
}

// Blocking connect and request: both are on loopback and answered at once.
GSocket* connect_to_bridge(guint port, const char* token, const char* id, GError** error) {
  g_autoptr(GSocket) socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, error);
  if (socket == nullptr) return nullptr;
  g_autoptr(GInetAddress) loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  g_autoptr(GSocketAddress) address = g_inet_socket_address_new(loopback, static_cast<guint16>(port));
  if (!g_socket_connect(socket, address, nullptr, error)) return nullptr;
  g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
  g_autofree gchar* token_escaped = g_uri_escape_string(token, nullptr, FALSE);
  g_autofree gchar* id_escaped = g_uri_escape_string(id, nullptr, FALSE);
  std::string request = std::string("GET /frames?token=") + token_escaped + "&id=" + id_escaped +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + kOrigin + "\r\n\r\n";
  std::size_t sent = 0;
  while (sent < request.size()) {
    gssize count = g_socket_send(socket, request.data() + sent, request.size() - sent, nullptr, error);
    if (count < 0) return nullptr;
    sent += static_cast<std::size_t>(count);
  }
  g_socket_set_blocking(socket, FALSE);
  return G_SOCKET(g_object_ref(socket));
}

// __VISTREL_FRAMES__.open(port, token, id, onopen, onmessage, onend) -> { close() }
JSCValue* open_channel(guint port, const char* token, const char* id, JSCValue* on_open, JSCValue* on_message,
                       JSCValue* on_end, gpointer) {
  JSCContext* context = jsc_context_get_current();
  if (port == 0 || port > 65535 || token == nullptr || id == nullptr || !jsc_value_is_function(on_open) ||
      !jsc_value_is_function(on_message) || !jsc_value_is_function(on_end)) {
    jsc_context_throw(context, "__VISTREL_FRAMES__.open(port, token, id, onopen, onmessage, onend): bad arguments");
    return jsc_value_new_undefined(context);
  }
  g_autoptr(GError) error = nullptr;
  GSocket* socket = connect_to_bridge(port, token, id, &error);
  if (socket == nullptr) {
    jsc_context_throw(context, error->message);
    return jsc_value_new_undefined(context);
  }
  auto* reader = new Reader;
  reader->socket = socket;
  reader->array_buffer = jsc_context_get_value(context, "ArrayBuffer");
  reader->on_open = JSC_VALUE(g_object_ref(on_open));
  reader->on_message = JSC_VALUE(g_object_ref(on_message));
  reader->on_end = JSC_VALUE(g_object_ref(on_end));
  reader->source = g_socket_create_source(socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
  g_source_set_callback(reader->source, G_SOURCE_FUNC(on_readable), reader, nullptr);
  g_source_attach(reader->source, nullptr);
  return jsc_value_new_object(context, reader, reader_class(context));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  const char* uri = webkit_web_page_get_uri(page);
  if (uri == nullptr || !g_str_has_prefix(uri, kOwnPagePrefix)) return;
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
  g_autoptr(JSCValue) frames = jsc_value_new_object(context, nullptr, nullptr);
  g_autoptr(JSCValue) open = jsc_value_new_function(context, "open", G_CALLBACK(open_channel), nullptr, nullptr,
                                                    JSC_TYPE_VALUE, 6, G_TYPE_UINT, G_TYPE_STRING, G_TYPE_STRING,
                                                    JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  jsc_value_object_set_property(frames, "open", open);
  jsc_context_set_value(context, "__VISTREL_FRAMES__", frames);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
