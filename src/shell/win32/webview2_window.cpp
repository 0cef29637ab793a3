// The window on Windows: a Win32 top-level window holding a WebView2
// controller. The page comes from the embedded files through the web view's
// resource requests on https://vistrel.invalid (a name no network has),
// learns the bridge's address and token from a script run at document
// creation (which defines them for our origin only), and keeps its storage in
// the per-user profile under Local AppData. WebView2Loader.dll is loaded at
// run time from beside the executable, so a missing loader or runtime is a
// start-up failure we name, not a program that cannot start.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/navigation_rules.hpp"
#include "platform/platform.hpp"
#include "platform/win32/win32_folders.hpp"
#include "shell/embedded_files.hpp"
#include "shell/window.hpp"
#include "shell/window_commands.hpp"

namespace vistrel::shell {
namespace {

using platform::win32::to_utf8;
using platform::win32::to_wide;

// These two are scaled to the window's DPI by outer_size, as are the minimum sizes below: at 144
// DPI the client area opens 1650 pixels wide and 1080 high.
constexpr int kInitialWidth = 1100;  // client area, in 96-DPI pixels
constexpr int kInitialHeight = 720;
constexpr int kMinimumWidth = 720;
constexpr int kMinimumHeight = 480;
// WM_APP starts the range Windows leaves to applications, so this number cannot collide with a
// system message.
constexpr UINT kRunTask = WM_APP + 1;
constexpr const wchar_t* kWindowClass = L"VistrelWindow";
constexpr const wchar_t* kTaskClass = L"VistrelTasks";
constexpr const char* kRuntimeMissing =
    "the Microsoft Edge WebView2 Runtime is not installed; get it from "
    "https://developer.microsoft.com/microsoft-edge/webview2/";

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                   ICoreWebView2EnvironmentOptions* options,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// Eight hex digits behind "0x" plus the terminator take 11 of the 16 bytes. The cast makes a
// negative HRESULT print as its bit pattern, such as 0x80070002.
std::string hresult_text(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// What a failed environment start means to the user.
std::string environment_failure(HRESULT result) {
  // The loader reports a missing runtime as "file not found", the one case where the user can be
  // told what to install. Other codes are shown as numbers.
  if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return kRuntimeMissing;
  return "WebView2 could not start (error " + hresult_text(result) + ")";
}

// A COM object answering one of WebView2's handler interfaces with a
// function. The runtime holds its own references; ours ends with the call
// that registered it.
template <typename Method>
struct InvokeOf;
// Takes the type of an interface's Invoke method apart to recover its argument list, so that one
// Handler template serves every event and completion interface without spelling out its arguments.
template <typename Interface, typename... Args>
struct InvokeOf<HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> {
  class Handler final : public Interface {
   public:
    // The IID is kept by reference and must outlive the handler, which may be called long after
    // registration. The callers here pass the global IID_ constants.
    Handler(const IID& iid, std::function<HRESULT(Args...)> invoke) : iid_(iid), invoke_(std::move(invoke)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
      if (out == nullptr) return E_POINTER;
      // Only IUnknown and the one interface handled are answered. Any other request must clear the
      // out pointer and return E_NOINTERFACE.
      if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
        *out = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
      }
      *out = nullptr;
      return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    // The decremented value is kept in a local because the object may be gone by the time it is
    // returned.
    ULONG STDMETHODCALLTYPE Release() override {
      ULONG left = --references_;
      if (left == 0) delete this;
      return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return invoke_(args...); }

   private:
    const IID& iid_;
    std::function<HRESULT(Args...)> invoke_;
    // Starts at one, the creator's own reference, which with_handler gives up after registering.
    std::atomic<ULONG> references_{1};
  };
};

// Calls `register_with` with a new handler and drops our reference to it.
template <typename Interface, typename Function, typename Register>
HRESULT with_handler(const IID& iid, Function function, Register register_with) {
  using Handler = typename InvokeOf<decltype(&Interface::Invoke)>::Handler;
  // If registration fails and nobody else took a reference, the Release below frees the handler.
  // If it succeeds, the runtime's reference keeps it alive until the event is removed or the
  // completion has run.
  Interface* object = new Handler(iid, std::move(function));
  HRESULT result = register_with(object);
  object->Release();
  return result;
}

// A COM pointer that releases what it holds.
template <typename T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() { reset(); }
  // Adds a reference of its own, as suits the borrowed pointers that callbacks receive. AddRef
  // comes before Release so that resetting to the pointer already held cannot destroy the object
  // in between.
  void reset(T* value = nullptr) {
    if (value) value->AddRef();
    if (pointer_) pointer_->Release();
    pointer_ = value;
  }
  // For out parameters, where the callee hands over a reference that is already counted, so none
  // is added here. The old object is released first because the callee overwrites the pointer.
  T** put() {
    reset();
    return &pointer_;
  }
  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

 private:
  T* pointer_ = nullptr;
};

// Takes ownership of a string the web view allocated: the text is copied, then freed with the COM
// allocator. Null gives an empty string, and CoTaskMemFree accepts null.
std::wstring take_string(LPWSTR text) {
  std::wstring value = text ? text : L"";
  CoTaskMemFree(text);
  return value;
}

// Per-monitor DPI functions arrived with Windows 10; older systems are 96 DPI.
UINT window_dpi(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  // Looked up by name, since a direct import would keep the program from loading on systems
  // without the function. The static makes the lookup happen once.
  static auto get = reinterpret_cast<GetDpi>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  UINT dpi = get ? get(window) : 96;
  // GetDpiForWindow returns 0 for an invalid window, and a zero would collapse the sizes computed
  // from it.
  return dpi ? dpi : 96;
}

// The outer size of a window whose client area is width × height at 96 DPI.
SIZE outer_size(HWND window, int width, int height) {
  UINT dpi = window_dpi(window);
  RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), 96), MulDiv(height, static_cast<int>(dpi), 96)};
  // The current styles are read from the window because they decide how thick the frame is. In
  // fullscreen, with the frame styles removed, little or nothing is added to the client size.
  auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  using Adjust = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static auto adjust = reinterpret_cast<Adjust>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  if (adjust) {
    adjust(&rect, style, FALSE, ex_style, dpi);
  } else {
    AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  }
  // The adjustment moves left and top below zero to make room for the frame, so the outer size is
  // the difference of the edges and not right and bottom alone.
  return {rect.right - rect.left, rect.bottom - rect.top};
}

// Runs posted tasks on the UI thread through a message-only window, which
// exists before the main window and keeps working in modal loops.
class Win32UiThread final : public UiThread {
 public:
  // A window's messages go to the thread that created it, so the thread that constructs this
  // object becomes the UI thread and must also be the one that runs the message loop.
  Win32UiThread() {
    WNDCLASSW task_class{};
    task_class.lpfnWndProc = &Win32UiThread::procedure;
    task_class.hInstance = GetModuleHandleW(nullptr);
    task_class.lpszClassName = kTaskClass;
    RegisterClassW(&task_class);
    // HWND_MESSAGE makes a window that is never shown and only receives messages.
    window_ = CreateWindowExW(0, kTaskClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, task_class.hInstance, nullptr);
    if (!window_) throw std::runtime_error("the task window could not be created (error " + std::to_string(GetLastError()) + ")");
  }

  void post(std::function<void()> task) override {
    // The task travels as a raw pointer in LPARAM. Ownership passes to the message and is taken
    // back in procedure; if the message cannot be queued, the task is freed here and never runs.
    auto* owned = new std::function<void()>(std::move(task));
    if (!PostMessageW(window_, kRunTask, 0, reinterpret_cast<LPARAM>(owned))) delete owned;
  }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunTask) {
      // Takes back the ownership that post gave away, so the task is freed once it has run.
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
      (*task)();
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  HWND window_ = nullptr;
};

class WebView2Window final : public Window {
 public:
  explicit WebView2Window(CreateEnvironment create_environment) : create_environment_(create_environment) {}

  UiThread& ui_thread() override { return ui_; }

  void register_commands(CommandTable& commands) override {
    WindowActions actions;
    actions.open_url = [](const std::string& url) -> Outcome<> {
      if (open_outside(url)) return {};
      return Failure{"Could not open the address."};
    };
    // Reports false when there is no window, either before run has created it or after it was
    // destroyed.
    actions.set_fullscreen = [this](bool on) {
      if (!window_) return false;
      set_fullscreen(on);
      return true;
    };
    register_window_commands(commands, std::move(actions));
  }

  void run(const WindowConfig& config) override {
    // Kept because the bridge address and token are needed later, when on_controller builds the
    // start-up script.
    config_ = config;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &WebView2Window::procedure;
    window_class.hInstance = instance;
    window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    window_class.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                         GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Win32 expects a system colour index plus one here, so that index 0 is not mistaken for "no
    // brush".
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = kWindowClass;
    RegisterClassExW(&window_class);

    // Passing `this` lets procedure find the object from WM_NCCREATE on. Messages sent during
    // creation arrive while window_ is still null, which fit_to_window allows for. Without
    // WS_VISIBLE the window starts hidden.
    window_ = CreateWindowExW(0, kWindowClass, L"Vistrel", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
    if (!window_) throw std::runtime_error("the window could not be created (error " + std::to_string(GetLastError()) + ")");
    // The DPI is known only once the window exists on some monitor, so it is created at a default
    // size and resized here while still hidden.
    SIZE size = outer_size(window_, kInitialWidth, kInitialHeight);
    SetWindowPos(window_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    std::wstring profile = config.data_dir ? config.data_dir->native() : std::wstring();
    // This only starts the work. The environment arrives in on_environment, which then asks for
    // the controller, and on_controller sets up the view and asks for the page. These steps depend
    // on messages being dispatched by the loop below.
    HRESULT started = with_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [this](HRESULT result, ICoreWebView2Environment* environment) { return on_environment(result, environment); },
        [&](auto* object) {
          // Null instead of an empty path lets WebView2 choose its default profile folder.
          return create_environment_(nullptr, profile.empty() ? nullptr : profile.c_str(), nullptr, object);
        });
    if (FAILED(started)) {
      DestroyWindow(window_);
      throw std::runtime_error(environment_failure(started));
    }
    // Shown once the runtime is there: a missing one flashes no empty window.
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);

    if (!close_requested_) {
      MSG message;
      // No window filter is given, so tasks posted to the message-only window are dispatched here
      // too. The loop ends on WM_QUIT, for which GetMessageW returns 0, and also on an error, for
      // which it returns -1.
      while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
    // The start-up steps run in callbacks called through COM, where an exception must not escape.
    // They record their failure through fail, and it is thrown from here once the loop has ended.
    if (!failure_.empty()) throw std::runtime_error(failure_);
  }

  void close() override {
    ui_.post([this] {
      // Runs as a posted task, so the flag and window_ are touched on the UI thread alone and need
      // no lock, whichever thread called close.
      close_requested_ = true;
      if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
    });
  }

 private:
  // A start that failed after the loop began: the loop ends and run() throws.
  void fail(std::string what) {
    // Keeps the first failure, which is nearest the cause; later ones are often its consequences.
    if (failure_.empty()) failure_ = std::move(what);
    // DestroyWindow sends WM_DESTROY before it returns, which releases the controller and view,
    // clears window_ and ends the loop. Callers must therefore not use those members after fail.
    if (window_) DestroyWindow(window_);
  }

  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || environment == nullptr) {
      // E_POINTER fills in when success was reported but no object came with it, so the message
      // does not show a success code as the error.
      fail(environment_failure(FAILED(result) ? result : E_POINTER));
      return S_OK;
    }
    // The environment is kept beyond this call because on_resource needs it to create responses.
    environment_.reset(environment);
    if (!window_) return S_OK;  // closed while the runtime was starting
    HRESULT created = with_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [this](HRESULT result, ICoreWebView2Controller* controller) { return on_controller(result, controller); },
        [&](auto* object) { return environment_->CreateCoreWebView2Controller(window_, object); });
    if (FAILED(created)) fail("the web view could not be created (error " + hresult_text(created) + ")");
    return S_OK;
  }

  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || controller == nullptr) {
      fail("the web view could not be created (error " + hresult_text(FAILED(result) ? result : E_POINTER) + ")");
      return S_OK;
    }
    if (!window_) {
      // The controller has not been stored yet, so the WM_DESTROY handler could not have closed
      // it; it must be closed here.
      controller->Close();
      return S_OK;
    }
    controller_.reset(controller);
    if (FAILED(controller_->get_CoreWebView2(web_view_.put())) || !web_view_) {
      fail("the web view could not be created");
      return S_OK;
    }
    // Any WM_SIZE received so far found no controller, so the view gets its first bounds here.
    fit_to_window();

    Com<ICoreWebView2Settings> settings;
    if (SUCCEEDED(web_view_->get_Settings(settings.put())) && settings) {
      settings->put_AreDevToolsEnabled(FALSE);
      settings->put_IsStatusBarEnabled(FALSE);
      settings->put_IsZoomControlEnabled(FALSE);
      settings->put_AreHostObjectsAllowed(FALSE);
      settings->put_IsWebMessageEnabled(FALSE);
    }

    // The registrations below overwrite the same token. It would only be needed to remove a
    // handler, and these stay for the life of the view.
    EventRegistrationToken token;
    with_handler<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) { return on_navigation(args); },
        [&](auto* object) { return web_view_->add_NavigationStarting(object, &token); });
    with_handler<ICoreWebView2NewWindowRequestedEventHandler>(
        IID_ICoreWebView2NewWindowRequestedEventHandler,
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) { return on_new_window(args); },
        [&](auto* object) { return web_view_->add_NewWindowRequested(object, &token); });
    // window.close() in the page closes the window, as on Linux.
    with_handler<ICoreWebView2WindowCloseRequestedEventHandler>(
        IID_ICoreWebView2WindowCloseRequestedEventHandler,
        [this](ICoreWebView2*, IUnknown*) {
          if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
          return S_OK;
        },
        [&](auto* object) { return web_view_->add_WindowCloseRequested(object, &token); });
    std::wstring filter = to_wide(std::string(kPageOrigin) + "/*");
    // The resource event is raised only for addresses matching a filter, so without this line
    // on_resource would not be called for the page's files.
    web_view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    with_handler<ICoreWebView2WebResourceRequestedEventHandler>(
        IID_ICoreWebView2WebResourceRequestedEventHandler,
        [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return on_resource(args); },
        [&](auto* object) { return web_view_->add_WebResourceRequested(object, &token); });

    // The script applies to documents created after it was added: the page
    // is asked for once the runtime says it has it.
    std::wstring script = to_wide(bridge_script());
    HRESULT added = with_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
        [this](HRESULT result, LPCWSTR) {
          if (FAILED(result)) {
            fail("the page's start-up script was refused (error " + hresult_text(result) + ")");
          } else if (web_view_) {
            // The view is checked first because the window may have been closed while the script
            // was being added.
            std::wstring page = to_wide(std::string(kPageOrigin) + "/index.html");
            web_view_->Navigate(page.c_str());
          }
          return S_OK;
        },
        [&](auto* object) { return web_view_->AddScriptToExecuteOnDocumentCreated(script.c_str(), object); });
    if (FAILED(added)) fail("the page's start-up script was refused (error " + hresult_text(added) + ")");
    return S_OK;
  }

  // Runs in every document and frame; only our origin learns the bridge.
  std::string bridge_script() const {
    // Serialising both values and the origin as JSON quotes and escapes them, so they become valid
    // JavaScript literals whatever characters they contain. Object.freeze keeps page code from
    // changing the entries.
    nlohmann::json bridge = {{"url", config_.bridge_url}, {"token", config_.token}};
    nlohmann::json origin = kPageOrigin;
    return "if (window.location.origin === " + origin.dump() + ") { window.__VISTREL_BRIDGE__ = Object.freeze(" +
           bridge.dump() + "); }";
  }

  // Sends `url` where the navigation rule says: true when the view itself
  // may go there (only our own page); web addresses open in the browser
  // instead, anything else goes nowhere.
  static bool route_navigation(const std::string& url) {
    auto verdict = core::navigation_verdict(url, kPageOrigin);
    if (verdict == core::NavigationVerdict::open_outside) open_outside(url);
    return verdict == core::NavigationVerdict::stay;
  }

  static HRESULT on_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR uri = nullptr;
    // An address that cannot be read is cancelled like one the rule turns away.
    if (SUCCEEDED(args->get_Uri(&uri)) && route_navigation(to_utf8(take_string(uri)))) return S_OK;
    return args->put_Cancel(TRUE);
  }

  // No second window, not even of our page.
  static HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    LPWSTR uri = nullptr;
    // The result is ignored: our own page gets no new window either, while a web address has
    // already been sent to the browser by this call.
    if (SUCCEEDED(args->get_Uri(&uri))) route_navigation(to_utf8(take_string(uri)));
    return args->put_Handled(TRUE);
  }

  HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
    Com<ICoreWebView2WebResourceRequest> request;
    LPWSTR uri = nullptr;
    // Returning without setting a response leaves the request to the web view's normal handling.
    if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(&uri))) return S_OK;
    std::string url = to_utf8(take_string(uri));
    // The substr below relies on this check: a "stay" verdict has to mean that the address begins
    // with the origin, since its length is cut off unconditionally.
    if (core::navigation_verdict(url, kPageOrigin) != core::NavigationVerdict::stay) return S_OK;
    std::string path = url.substr(std::string_view(kPageOrigin).size());
    // Embedded files are looked up by path alone, so "/index.html?v=2#top" becomes "/index.html".
    // With neither mark present, find_first_of gives npos and the whole path is kept.
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty()) path = "/";

    auto data = read_embedded_file(path);
    Com<IStream> body;
    int status = 200;
    std::wstring reason = L"OK";
    std::wstring headers;
    // SHCreateMemStream copies the bytes and returns a stream with one reference, which put()
    // stores without adding another. For a missing file the body stays null and the 404 has no
    // content.
    if (data) {
      *body.put() = SHCreateMemStream(reinterpret_cast<const BYTE*>(data->data()), static_cast<UINT>(data->size()));
      headers = L"Content-Type: " + to_wide(content_type_for(path));
    } else {
      status = 404;
      reason = L"Not Found";
      headers = L"Content-Type: text/plain; charset=utf-8";
    }
    Com<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(environment_->CreateWebResourceResponse(body.get(), status, reason.c_str(), headers.c_str(),
                                                          response.put()))) {
      args->put_Response(response.get());
    }
    return S_OK;
  }

  // Callers hold an address the opener's rule allows: the command checked
  // it, and navigations open outside only web addresses.
  static bool open_outside(const std::string& url) {
    auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", to_wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW returns a number dressed as a handle: values above 32 mean success, lower ones
    // are error codes.
    return result > 32;
  }

  void fit_to_window() {
    // Size messages also arrive before the controller exists, when there is nothing to fit yet.
    if (!controller_ || !window_) return;
    RECT bounds;
    GetClientRect(window_, &bounds);
    controller_->put_Bounds(bounds);
  }

  // Borderless over the whole monitor, and back to exactly where it was.
  void set_fullscreen(bool on) {
    auto style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE));
    if (on && !fullscreen_) {
      MONITORINFO monitor{};
      monitor.cbSize = sizeof monitor;
      restore_.length = sizeof restore_;
      // The placement must be saved before the style and size change. If either query fails, the
      // window is left as it was and fullscreen_ stays false.
      if (!GetWindowPlacement(window_, &restore_) ||
          !GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
        return;
      }
      fullscreen_ = true;
      SetWindowLongPtrW(window_, GWL_STYLE, style & ~WS_OVERLAPPEDWINDOW);
      const RECT& area = monitor.rcMonitor;
      // Monitor coordinates are relative to the primary screen: one that spans 1920 to 3840 has a
      // left edge of 1920 and a width of 1920. SWP_FRAMECHANGED makes Windows apply the new style
      // to the frame.
      SetWindowPos(window_, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                   SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    } else if (!on && fullscreen_) {
      fullscreen_ = false;
      SetWindowLongPtrW(window_, GWL_STYLE, style | WS_OVERLAPPEDWINDOW);
      // The placement also records whether the window was maximized, so that state returns too.
      // The frame styles are put back first, and the call below changes only the frame, not
      // position or size.
      SetWindowPlacement(window_, &restore_);
      SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    }
  }

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // WM_NCCREATE carries the `this` given to CreateWindowExW. It is stored in the window so that
    // later messages can find their object.
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WebView2Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Some messages, such as the first WM_GETMINMAXINFO, come before WM_NCCREATE, and others come
    // after WM_DESTROY has cleared the pointer. Both kinds get the default treatment.
    if (!self) return DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
      case WM_GETMINMAXINFO: {
        // Computed anew on each request, so the limit follows the window's current DPI and style:
        // at 144 DPI the client minimum is 1080 by 720 pixels, plus the frame.
        SIZE minimum = outer_size(window, kMinimumWidth, kMinimumHeight);
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        limits->ptMinTrackSize = {minimum.cx, minimum.cy};
        return 0;
      }
      case WM_SIZE:
        self->fit_to_window();
        return 0;
      case WM_DPICHANGED: {
        // Windows suggests a rectangle scaled for the new DPI. Taking it leads to a WM_SIZE, which
        // fits the web view to the new client area.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_MOVE:
        // The web view cannot see its parent move, and it needs the position to place some of its
        // own dialogs.
        if (self->controller_) self->controller_->NotifyParentWindowPositionChanged();
        return 0;
      case WM_DESTROY:
        // The controller is closed while its parent window still exists, then the references are
        // dropped. Clearing window_ tells tasks and late callbacks that the window is gone, and
        // clearing the user data keeps the remaining messages away from this object.
        if (self->controller_) self->controller_->Close();
        self->controller_.reset();
        self->web_view_.reset();
        self->window_ = nullptr;
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        // Puts WM_QUIT in this thread's queue, which ends the loop in run.
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
  }

  CreateEnvironment create_environment_;
  Win32UiThread ui_;
  WindowConfig config_;
  HWND window_ = nullptr;
  bool close_requested_ = false;  // UI thread only
  bool fullscreen_ = false;
  // Filled on entering fullscreen and meaningful only while fullscreen_ is true.
  WINDOWPLACEMENT restore_{};
  std::string failure_;
  Com<ICoreWebView2Environment> environment_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> web_view_;
};

}  // namespace

// Has no owner window, so it works when the main window was never created or is already destroyed.
// It returns once the user dismisses the box.
void show_startup_failure(const std::string& text) {
  MessageBoxW(nullptr, to_wide(text).c_str(), L"Vistrel", MB_OK | MB_ICONERROR);
}

std::unique_ptr<Window> create_window(int&, char**&) {
  // The runtime's objects live in a single-threaded apartment on this thread.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE, meaning COM was already started on this thread in the same mode, counts as success. A
  // thread already set up as multithreaded fails here.
  if (FAILED(com)) throw std::runtime_error("COM could not start (error " + hresult_text(com) + ")");
  auto folder = platform::executable_dir();
  std::wstring loader = folder ? (*folder / L"WebView2Loader.dll").native() : L"WebView2Loader.dll";
  // With the full path, the flag makes Windows look for the loader's own dependencies in the
  // loader's folder. The module is not freed, because the window keeps calling a function inside
  // it.
  HMODULE module = LoadLibraryExW(loader.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) {
    throw std::runtime_error(std::string(kRuntimeMissing) + " (WebView2Loader.dll is missing beside the program)");
  }
  auto create = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!create) throw std::runtime_error("WebView2Loader.dll does not offer CreateCoreWebView2EnvironmentWithOptions");
  // Constructing the window object also creates its task window, so tasks can be posted before run
  // is called; they wait in this thread's queue until messages are dispatched.
  return std::make_unique<WebView2Window>(create);
}

}  // namespace vistrel::shell
