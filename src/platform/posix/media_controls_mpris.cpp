// The desktop's media controls on Linux: MPRIS 2 on the session bus, served
// by GDBus on a thread of its own (its own main context, so it runs the same
// whether or not a window's main loop does). The bus name is owned only
// while something plays, so the desktop shows no empty player otherwise.
#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/media_controls.hpp"

namespace vistrel::platform {
namespace {

constexpr char kBusName[] = "org.mpris.MediaPlayer2.vistrel";
constexpr char kObjectPath[] = "/org/mpris/MediaPlayer2";
constexpr char kRootInterface[] = "org.mpris.MediaPlayer2";
constexpr char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";

// The properties a client may read; nothing can be changed or commanded
// (CanControl is false): the phone decides what plays.
constexpr char kIntrospection[] = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition"><arg direction="in" name="TrackId" type="o"/><arg direction="in" name="Position" type="x"/></method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

// Text from the network made fit for D-Bus, which takes only UTF-8.
GVariant* text_variant(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return g_variant_new_string(text.c_str());
  }
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  GVariant* variant = g_variant_new_string(valid);
  g_free(valid);
  return variant;
}

bool session_bus_reachable() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  // GLib's next try; past it, it would launch a bus of its own.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime && g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS);
}

class MprisControls final : public MediaControls {
 public:
  MprisControls() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    GError* error = nullptr;
    node_ = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    g_clear_error(&error);
    thread_ = std::thread([this] { run(); });
  }

  ~MprisControls() override {
    on_loop(&MprisControls::stop_loop);
    if (thread_.joinable()) thread_.join();
    if (node_) g_dbus_node_info_unref(node_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  void show(const std::optional<MediaTrack>& track) override {
    {
      std::lock_guard guard(lock_);
      if (track && (!track_ || track->title != track_->title || track->artist != track_->artist ||
                    track->album != track_->album)) {
        ++track_number_;
      }
      track_ = track;
    }
    on_loop(&MprisControls::apply_on_loop);
  }

 private:
  // Runs `work` on the controls' thread, never on the caller's (which
  // g_main_context_invoke may do while the loop is not running yet).
  void on_loop(GSourceFunc work) {
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, work, this, nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
  }

  static gboolean stop_loop(gpointer self) {
    auto* controls = static_cast<MprisControls*>(self);
    controls->leave_bus();
    g_main_loop_quit(controls->loop_);
    return G_SOURCE_REMOVE;
  }

  static gboolean apply_on_loop(gpointer self) {
    static_cast<MprisControls*>(self)->apply();
    return G_SOURCE_REMOVE;
  }

  void run() {
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address) {
      // A connection of our own: closing it is ours, and a bus that goes
      // away does not end the application as the shared one would.
      connection_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    g_clear_error(&error);
    if (connection_) g_dbus_connection_set_exit_on_close(connection_, FALSE);
    apply();
    g_main_loop_run(loop_);
    leave_bus();
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
      connection_ = nullptr;
    }
    // Whatever was still queued for this context is ours to finish.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
  }

  // On the loop: joins the bus while something plays and tells what
  // changed, or leaves it.
  void apply() {
    if (!connection_ || !node_) return;
    bool playing;
    {
      std::lock_guard guard(lock_);
      playing = track_.has_value();
    }
    if (!playing) return leave_bus();
    if (!registered_) {
      static const GDBusInterfaceVTable vtable = {&MprisControls::method_call, &MprisControls::get_property, nullptr,
                                                  {}};
      for (GDBusInterfaceInfo** info = node_->interfaces; *info; ++info) {
        guint id = g_dbus_connection_register_object(connection_, kObjectPath, *info, &vtable, this, nullptr,
                                                     nullptr);
        if (id) registrations_.push_back(id);
      }
      owner_ = g_bus_own_name_on_connection(connection_, kBusName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr,
                                            nullptr, nullptr, nullptr);
      registered_ = true;
      return;  // a new player's properties are read afresh
    }
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    for (const char* name : {"PlaybackStatus", "Metadata", "Volume", "CanPlay"}) {
      g_variant_builder_add(&changed, "{sv}", name, player_property(name));
    }
    g_dbus_connection_emit_signal(connection_, nullptr, kObjectPath, "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged", g_variant_new("(sa{sv}as)", kPlayerInterface, &changed, nullptr),
                                  nullptr);
  }

  void leave_bus() {
    if (!registered_) return;
    if (owner_) g_bus_unown_name(owner_);
    owner_ = 0;
    for (guint id : registrations_) g_dbus_connection_unregister_object(connection_, id);
    registrations_.clear();
    registered_ = false;
  }

  static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                          GDBusMethodInvocation* invocation, gpointer) {
    // Nothing is controlled from the desktop (CanControl, CanRaise and CanQuit are false).
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                                const gchar* name, GError**, gpointer self) {
    auto* controls = static_cast<MprisControls*>(self);
    if (g_strcmp0(interface, kRootInterface) == 0) return controls->root_property(name);
    return controls->player_property(name);
  }

  GVariant* root_property(const gchar* name) const {
    const std::string_view wanted(name);
    if (wanted == "Identity") return g_variant_new_string("Vistrel");
    if (wanted == "DesktopEntry") return g_variant_new_string("com.vistrel.app");
    if (wanted == "SupportedUriSchemes" || wanted == "SupportedMimeTypes") return g_variant_new_strv(nullptr, 0);
    return g_variant_new_boolean(FALSE);  // CanQuit, CanRaise, HasTrackList
  }

  GVariant* player_property(const gchar* name) {
    std::lock_guard guard(lock_);
    const std::string_view wanted(name);
    if (wanted == "PlaybackStatus") return g_variant_new_string(track_ ? "Playing" : "Stopped");
    if (wanted == "Metadata") return metadata();
    if (wanted == "Volume") return g_variant_new_double(track_ && track_->volume ? *track_->volume : 1.0);
    if (wanted == "Position") return g_variant_new_int64(position().count());
    if (wanted == "Rate" || wanted == "MinimumRate" || wanted == "MaximumRate") return g_variant_new_double(1.0);
    // Desktops read CanPlay as "there is a track" (playerctl shows no
    // metadata without it); Play itself does nothing, as CanControl says.
    if (wanted == "CanPlay") return g_variant_new_boolean(track_.has_value());
    return g_variant_new_boolean(FALSE);  // nothing can be controlled
  }

  // Where the track is now: as last told, moved on by the time since.
  std::chrono::microseconds position() const {
    if (!track_ || !track_->position) return std::chrono::microseconds::zero();
    auto now = *track_->position + std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now() - track_->position_at);
    return track_->length ? std::min(now, *track_->length) : now;
  }

  GVariant* metadata() const {
    GVariantBuilder map;
    g_variant_builder_init(&map, G_VARIANT_TYPE("a{sv}"));
    if (!track_) {
      g_variant_builder_add(&map, "{sv}", "mpris:trackid",
                            g_variant_new_object_path("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
      return g_variant_builder_end(&map);
    }
    const std::string id = "/com/vistrel/app/track/" + std::to_string(track_number_);
    g_variant_builder_add(&map, "{sv}", "mpris:trackid", g_variant_new_object_path(id.c_str()));
    if (!track_->title.empty()) g_variant_builder_add(&map, "{sv}", "xesam:title", text_variant(track_->title));
    if (!track_->artist.empty()) {
      GVariant* artist = text_variant(track_->artist);
      g_variant_builder_add(&map, "{sv}", "xesam:artist", g_variant_new_array(G_VARIANT_TYPE_STRING, &artist, 1));
    }
    if (!track_->album.empty()) g_variant_builder_add(&map, "{sv}", "xesam:album", text_variant(track_->album));
    if (track_->length) g_variant_builder_add(&map, "{sv}", "mpris:length", g_variant_new_int64(track_->length->count()));
    if (track_->art_file) {
      if (gchar* uri = g_filename_to_uri(track_->art_file->c_str(), nullptr, nullptr)) {
        g_variant_builder_add(&map, "{sv}", "mpris:artUrl", g_variant_new_string(uri));
        g_free(uri);
      }
    }
    return g_variant_builder_end(&map);
  }

  GMainContext* context_;
  GMainLoop* loop_;
  GDBusNodeInfo* node_ = nullptr;
  std::thread thread_;

  // On the loop only.
  GDBusConnection* connection_ = nullptr;
  bool registered_ = false;
  guint owner_ = 0;
  std::vector<guint> registrations_;

  // Shared with show().
  std::mutex lock_;
  std::optional<MediaTrack> track_;
  unsigned track_number_ = 0;
};

}  // namespace

std::unique_ptr<MediaControls> open_media_controls() {
  if (!session_bus_reachable()) return nullptr;
  return std::make_unique<MprisControls>();
}

}  // namespace vistrel::platform
