// The window on Linux: GTK 3 and WebKitGTK 4.1. The page comes from the
// embedded files under vistrel://app (registered as secure), learns the
// bridge's address and token from a script injected at document start, and
// keeps its local storage in a persistent per-user profile.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/navigation_rules.hpp"
#include "platform/platform.hpp"
#include "shell/embedded_files.hpp"
#include "shell/window.hpp"
#include "shell/window_commands.hpp"

namespace vistrel::shell {

extern const char kApplicationIconSvg[];  // generated from icons/vistrel.svg

namespace {

constexpr int kInitialWidth = 1100;
constexpr int kInitialHeight = 720;
constexpr int kMinimumWidth = 720;
constexpr int kMinimumHeight = 480;
constexpr const char* kScheme = "vistrel";
constexpr const char* kBrowserName = "Vistrel";

// The folder of the frame reader: beside the executable in the build, or
// where the install step puts it.
std::optional<std::string> frame_reader_dir() {
  auto own = platform::executable_dir();
  if (!own) return std::nullopt;
  for (const auto& candidate : {*own / "web-extensions", *own / ".." / "lib" / "vistrel" / "web-extensions"}) {
    if (platform::file_kind(candidate / "libvistrel_frames.so") == platform::FileKind::regular)
      return candidate.lexically_normal().string();
  }
  return std::nullopt;
}

class GtkUiThread final : public UiThread {
 public:
  void post(std::function<void()> task) override {
    auto* owned = new std::function<void()>(std::move(task));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
};

void serve_embedded_file(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto data = read_embedded_file(path ? path : "/");
  if (!data) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string_view type = content_type_for(path ? path : "/");
  std::string mime(type.substr(0, type.find(';')));
  auto size = static_cast<gint64>(data->size());
  GBytes* bytes = g_bytes_new(data->data(), data->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

GdkPixbuf* application_icon() {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
  if (!loader) return nullptr;
  gdk_pixbuf_loader_set_size(loader, 256, 256);
  std::string_view svg(kApplicationIconSvg);
  GdkPixbuf* icon = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()), svg.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    icon = gdk_pixbuf_loader_get_pixbuf(loader);
    if (icon) g_object_ref(icon);
  }
  g_object_unref(loader);
  return icon;
}

class GtkShellWindow final : public Window {
 public:
  UiThread& ui_thread() override { return ui_; }

  void register_commands(CommandTable& commands) override {
    WindowActions actions;
    actions.open_url = [this](const std::string& url) { return open_outside(url); };
    actions.set_fullscreen = [this](bool on) {
      if (!window_) return false;
      if (on) {
        gtk_window_fullscreen(GTK_WINDOW(window_));
      } else {
        gtk_window_unfullscreen(GTK_WINDOW(window_));
      }
      return true;
    };
    register_window_commands(commands, std::move(actions));
  }

  void run(const WindowConfig& config) override {
    WebKitWebsiteDataManager* data_manager = nullptr;
    if (config.data_dir) {
      std::string data = (*config.data_dir / "webview").string();
      std::string cache = (*config.data_dir / "webview-cache").string();
      data_manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                     cache.c_str(), nullptr);
    } else {
      data_manager = webkit_website_data_manager_new_ephemeral();
    }
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);

    // The frame reader (a web extension) spares frame messages the
    // WebSocket path; without it the page falls back to the WebSocket.
    if (auto extensions = frame_reader_dir()) {
      webkit_web_context_set_web_extensions_directory(context, extensions->c_str());
    }

    webkit_web_context_register_uri_scheme(context, kScheme, serve_embedded_file, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    nlohmann::json bridge = {{"url", config.bridge_url}, {"token", config.token}};
    std::string source = "window.__VISTREL_BRIDGE__ = Object.freeze(" + bridge.dump() + ");";
    const char* only_our_pages[] = {"vistrel://app/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, only_our_pages, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    web_view_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        "is-controlled-by-automation", config.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    // Without a GPU, compositing through OpenGL means a software rasterizer
    // redrawing the whole view: at 1080p60 it took a third of the web
    // process's time, and any animation on the waiting view half a core.
    // Drawing without compositing costs a fraction of that.
    if (!platform::has_gpu_render_node()) {
      webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(web_view_)),
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }

    if (config.automation) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window_, "main");
    gtk_window_set_role(GTK_WINDOW(window_), "main");
    gtk_window_set_title(GTK_WINDOW(window_), "Vistrel");
    gtk_window_set_default_size(GTK_WINDOW(window_), kInitialWidth, kInitialHeight);
    GdkGeometry minimum{};
    minimum.min_width = kMinimumWidth;
    minimum.min_height = kMinimumHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &minimum, GDK_HINT_MIN_SIZE);
    if (GdkPixbuf* icon = application_icon()) {
      gtk_window_set_icon(GTK_WINDOW(window_), icon);
      g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window_), web_view_);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<GtkShellWindow*>(self)->window_ = nullptr;
                       if (gtk_main_level() > 0) gtk_main_quit();
                     }),
                     this);
    // The window shows its own page only: links to the web open in the
    // browser, and nothing (a dropped file, a script) can take it elsewhere.
    g_signal_connect(web_view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    // A page (or a driver) closing the view closes the window.
    g_signal_connect(web_view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       auto* shell = static_cast<GtkShellWindow*>(self);
                       if (shell->window_) gtk_widget_destroy(shell->window_);
                     }),
                     this);

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_view_), "vistrel://app/index.html");
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
    if (!close_requested_) gtk_main();
  }

  void close() override {
    ui_.post([this] {
      close_requested_ = true;
      // Before the main loop runs (a request right at start-up) run() sees
      // the flag instead: there is no loop to quit yet.
      if (window_ && gtk_main_level() > 0) gtk_widget_destroy(window_);
    });
  }

 private:
  // Opens an address in the user's default handler; fails with the sentence
  // the page shows. Callers hold an address the opener's rule allows.
  Outcome<> open_outside(const std::string& url) {
    GError* error = nullptr;
    if (gtk_show_uri_on_window(window_ ? GTK_WINDOW(window_) : nullptr, url.c_str(), GDK_CURRENT_TIME, &error)) {
      return {};
    }
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return Failure{"Could not open the address: " + message};
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;  // responses: the engine's own rules
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri ? uri : "";
    switch (core::navigation_verdict(url, kPageOrigin)) {
      case core::NavigationVerdict::stay:
        // A new window for our own page is not wanted either: it stays in this one.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
          webkit_policy_decision_ignore(decision);
        } else {
          webkit_policy_decision_use(decision);
        }
        return TRUE;
      case core::NavigationVerdict::open_outside:
        (void)static_cast<GtkShellWindow*>(self)->open_outside(url);  // a link the user clicked: nobody to tell
        webkit_policy_decision_ignore(decision);
        return TRUE;
      case core::NavigationVerdict::refuse:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, kBrowserName);
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer shell) {
                       return WEBKIT_WEB_VIEW(static_cast<GtkShellWindow*>(shell)->web_view_);
                     }),
                     self);
  }

  GtkUiThread ui_;
  bool close_requested_ = false;  // UI thread only
  GtkWidget* window_ = nullptr;
  GtkWidget* web_view_ = nullptr;
};

}  // namespace

void show_startup_failure(const std::string&) {}

std::unique_ptr<Window> create_window(int& argc, char**& argv) {
  if (!gtk_init_check(&argc, &argv)) throw std::runtime_error("GTK could not open the display (is DISPLAY set?)");
  return std::make_unique<GtkShellWindow>();
}

}  // namespace vistrel::shell
