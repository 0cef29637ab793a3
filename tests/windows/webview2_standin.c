/* A stand-in for the WebView2 runtime, for tests under Wine, which cannot run
 * Microsoft Edge. Built as WebView2Loader.dll, it offers the loader's entry
 * point and hands out COM objects that behave as the SDK documents for the
 * calls the window makes, and writes down every call, as JSON lines, to the
 * file named by VISTREL_WEBVIEW2_RECORD.
 *
 * What it models, as the runtime does it:
 * - completion handlers and events run later, from the message loop of the
 *   thread that asked, never inside the call;
 * - a controller needs a real window; the view has no size until put_Bounds;
 * - Navigate raises NavigationStarting (which may cancel it), then asks for
 *   the document: through WebResourceRequested when a filter matches,
 *   otherwise from the network (written down as such: nothing may go there);
 * - a document runs the scripts added (and confirmed) before its navigation
 *   began, not those added later;
 * - the page's own files (src= and href= in the document) are asked for the
 *   same way, each recorded with the status, type and size answered.
 * Every call of a method it does not model is written down as "unmodelled"
 * and fails with E_NOTIMPL.
 *
 * After the first document, it plays what VISTREL_WEBVIEW2_ACTIONS lists
 * (separated by ';'): navigate:URL (as the page would), new-window:URL,
 * request:PATH, resize:WIDTHxHEIGHT (the window's outer size),
 * window-close (the page calls window.close()). */
#define __USE_MINGW_ANSI_STDIO 1  /* C99 printf: %zu, %llx */
#define COBJMACROS
#define CINTERFACE
#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <WebView2.h>

/* ---- the record ------------------------------------------------------------ */

static FILE* record_file;

/* The file is opened when the first line is written and stays open from then on. With the variable
   unset or empty, or when the open fails, the line is dropped and the next call tries again. Mode
   "ab" appends, so a second run adds to the same file, and it keeps the line feed from turning
   into a carriage return pair. */
static void record_line(const char* json) {
  if (!record_file) {
    const char* path = getenv("VISTREL_WEBVIEW2_RECORD");
    if (!path || !*path) return;
    record_file = fopen(path, "ab");
    if (!record_file) return;
  }
  fputs(json, record_file);
  fputc('\n', record_file);
  /* Flushing after each line leaves the record complete up to the last call even when the process
     ends abruptly. */
  fflush(record_file);
}

/* JSON text for a UTF-16 string (quotes included) into a malloc'ed buffer. */
static char* json_string(const wchar_t* text) {
  /* With -1 as the length, the byte count includes the terminating zero. A null text counts as one
     byte and comes out as an empty JSON string. */
  int length = text ? WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL) : 1;
  char* utf8 = malloc((size_t)length + 1);
  if (text) WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, length, NULL, NULL); else utf8[0] = 0;
  char* out = malloc(strlen(utf8) * 6 + 3);
  char* at = out;
  *at++ = '"';
  /* The bytes are read as unsigned so that UTF-8 bytes from 0x80 up are copied as they stand. As
     signed values they would be negative and fall into the branch for control characters. */
  for (const unsigned char* c = (const unsigned char*)utf8; *c; ++c) {
    if (*c == '"' || *c == '\\') { *at++ = '\\'; *at++ = (char)*c; }
    else if (*c < 0x20) at += sprintf(at, "\\u%04x", *c);
    else *at++ = (char)*c;
  }
  *at++ = '"';
  *at = 0;
  free(utf8);
  return out;
}

/* Writes one call with at most one named value; when key is null the value is left out. Call and
   key go into the JSON unescaped, so they must be plain names, while value passes through
   json_string. The 64 spare bytes cover the fixed punctuation and the zero. */
static void record_call(const char* call, const char* key, const wchar_t* value) {
  char* text = json_string(value);
  char* line = malloc(strlen(text) + strlen(call) + (key ? strlen(key) : 0) + 64);
  if (key) sprintf(line, "{\"call\":\"%s\",\"%s\":%s}", call, key, text);
  else sprintf(line, "{\"call\":\"%s\"}", call);
  record_line(line);
  free(line);
  free(text);
}

/* Strings returned through COM getters must come from CoTaskMemAlloc, because the receiver frees
   them with CoTaskMemFree. The text must not be null, since its length is taken first. */
static wchar_t* co_string(const wchar_t* text) {
  size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
  wchar_t* copy = CoTaskMemAlloc(bytes);
  if (copy) memcpy(copy, text, bytes);
  return copy;
}

/* ---- objects and their tables -------------------------------------------------- */

/* Every object starts with its table and a name for the record. */
typedef struct Object {
  /* A COM caller reads the first pointer of an object as its method table, so this field must stay
     first. The structs below repeat these three fields in the same order, which is what lets them
     be cast to Object. */
  void* table;
  const char* kind;
  LONG references;
} Object;

/* Each slot gets a function of its own because the slot number in the record is fixed at compile
   time. The function takes self alone whatever the real method takes, which relies on the caller
   cleaning up the arguments, as on 64-bit Windows. */
#define UNMODELLED(n)                                                               \
  static HRESULT STDMETHODCALLTYPE unmodelled_##n(void* self) {                    \
    char line[160];                                                                 \
    sprintf(line, "{\"unmodelled\":\"%s\",\"slot\":%d}", ((Object*)self)->kind, n); \
    record_line(line);                                                              \
    return E_NOTIMPL;                                                               \
  }
/* Pastes a tens digit onto 0 to 9, so U10(4) defines unmodelled_40 to unmodelled_49. */
#define U10(t) UNMODELLED(t##0) UNMODELLED(t##1) UNMODELLED(t##2) UNMODELLED(t##3) UNMODELLED(t##4) \
               UNMODELLED(t##5) UNMODELLED(t##6) UNMODELLED(t##7) UNMODELLED(t##8) UNMODELLED(t##9)
/* The single digits are written out because U10(0) would paste 00 to 09, and 08 and 09 are not
   valid numbers in C. */
UNMODELLED(0) UNMODELLED(1) UNMODELLED(2) UNMODELLED(3) UNMODELLED(4)
UNMODELLED(5) UNMODELLED(6) UNMODELLED(7) UNMODELLED(8) UNMODELLED(9)
U10(1) U10(2) U10(3) U10(4) U10(5) U10(6) U10(7) U10(8) U10(9)
#define R10(t) unmodelled_##t##0, unmodelled_##t##1, unmodelled_##t##2, unmodelled_##t##3, unmodelled_##t##4, \
               unmodelled_##t##5, unmodelled_##t##6, unmodelled_##t##7, unmodelled_##t##8, unmodelled_##t##9
typedef HRESULT(STDMETHODCALLTYPE* Slot)(void*);
/* The position in this array equals the slot number, so the order must not change. It has 100
   entries, which is the largest table fill_table can fill from it. */
static const Slot unmodelled_slots[] = {
    unmodelled_0, unmodelled_1, unmodelled_2, unmodelled_3, unmodelled_4,
    unmodelled_5, unmodelled_6, unmodelled_7, unmodelled_8, unmodelled_9,
    R10(1), R10(2), R10(3), R10(4), R10(5), R10(6), R10(7), R10(8), R10(9)};

static ULONG STDMETHODCALLTYPE object_add_ref(void* self) { return (ULONG)InterlockedIncrement(&((Object*)self)->references); }
/* Objects live as long as the process: the record may still name them. */
static ULONG STDMETHODCALLTYPE object_release(void* self) { return (ULONG)InterlockedDecrement(&((Object*)self)->references); }

/* Fills a table with the unmodelled slots and IUnknown's three. */
static void fill_table(void* table, size_t size, HRESULT(STDMETHODCALLTYPE* query)(void*, REFIID, void**)) {
  /* A COM method table in C is a struct of function pointers, so it can be filled as a plain array
     whose length is its size divided by that of one pointer. This overwrites every slot, so
     modelled methods have to be assigned afterwards, as make_tables does. */
  Slot* slots = table;
  for (size_t i = 0; i < size / sizeof(Slot); ++i) slots[i] = unmodelled_slots[i];
  /* COM fixes the first three slots as QueryInterface, AddRef and Release, in this order. */
  slots[0] = (Slot)(void*)query;
  slots[1] = (Slot)(void*)object_add_ref;
  slots[2] = (Slot)(void*)object_release;
}

/* A new object of `size` bytes (an Object first) with its table and name. */
static void* new_object(size_t size, void* table, const char* kind) {
  /* The zeroed memory is relied on elsewhere: handler lists, filters and scripts start empty, a
     request has no response yet, and a navigation is not cancelled. */
  Object* object = calloc(1, size);
  object->table = table;
  object->kind = kind;
  /* The count starts at one for the creator's own reference. */
  object->references = 1;
  return object;
}
#define NEW(type, table, kind) ((type*)new_object(sizeof(type), (table), (kind)))

/* Defines a QueryInterface that knows IUnknown and one further interface. A query for any other
   interface, including a later revision of the same one, gets a null pointer and E_NOINTERFACE. A
   successful query adds a reference that the caller has to release. */
#define QUERY(name, iid)                                                                \
  static HRESULT STDMETHODCALLTYPE name(void* self, REFIID asked, void** out) {        \
    if (IsEqualIID(asked, &IID_IUnknown) || IsEqualIID(asked, &iid)) {                 \
      *out = self;                                                                      \
      object_add_ref(self);                                                             \
      return S_OK;                                                                      \
    }                                                                                   \
    *out = NULL;                                                                        \
    return E_NOINTERFACE;                                                               \
  }

/* ---- later, from the message loop ------------------------------------------------ */

typedef void (*Task)(void* data);
/* Carries one task through the message queue. The message owns it until task_procedure frees it;
   what data points to is left to the task itself. */
typedef struct Posted { Task task; void* data; } Posted;
static HWND task_window;
/* Numbers from WM_APP up are reserved for an application's private messages, so this cannot
   collide with a system message. */
#define RUN_TASK (WM_APP + 77)

static LRESULT CALLBACK task_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == RUN_TASK) {
    Posted* posted = (Posted*)lparam;
    /* The task may call later again; the new task arrives as a message of its own and does not run
       nested in this one. */
    posted->task(posted->data);
    free(posted);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

/* Queues a task for the message loop. The window is created at the first call and belongs to the
   thread that made it, so tasks run on that thread, and only while it dispatches messages. Posted
   messages keep their order, which confirm_script depends on. */
static void later(Task task, void* data) {
  if (!task_window) {
    WNDCLASSW task_class = {0};
    task_class.lpfnWndProc = task_procedure;
    task_class.hInstance = GetModuleHandleW(NULL);
    task_class.lpszClassName = L"WebView2StandInTasks";
    RegisterClassW(&task_class);
    /* A parent of HWND_MESSAGE makes a message-only window: it is never shown, is not found when
       top-level windows are listed, and receives no broadcasts. */
    task_window = CreateWindowExW(0, task_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, task_class.hInstance, NULL);
  }
  Posted* posted = malloc(sizeof *posted);
  posted->task = task;
  posted->data = data;
  /* Posting returns at once, so the task starts after the COM method that asked for it has
     returned. Sending the message would run it inside the call. */
  PostMessageW(task_window, RUN_TASK, 0, (LPARAM)posted);
}

/* ---- event handler lists ------------------------------------------------------------ */

#define MAX_HANDLERS 8
/* A null item is a free slot. A token is the slot index plus one, so a zeroed token never names a
   handler. */
typedef struct Handlers { IUnknown* items[MAX_HANDLERS]; } Handlers;

/* Puts the handler in the first free slot and keeps a reference until it is removed. After the
   second of three handlers is removed, the next one added gets token 2 again and is called before
   the third. With all eight slots taken the call fails and nothing is recorded. */
static HRESULT add_handler(Handlers* list, IUnknown* handler, EventRegistrationToken* token, const char* event) {
  if (!handler || !token) return E_INVALIDARG;
  for (int i = 0; i < MAX_HANDLERS; ++i) {
    if (!list->items[i]) {
      IUnknown_AddRef(handler);
      list->items[i] = handler;
      token->value = i + 1;
      record_call(event, NULL, NULL);
      return S_OK;
    }
  }
  return E_OUTOFMEMORY;
}

/* Refuses a token outside 1 to 8 or one whose slot is empty, so removing the same handler twice in
   a row fails the second time instead of releasing it twice. */
static HRESULT remove_handler(Handlers* list, EventRegistrationToken token) {
  if (token.value < 1 || token.value > MAX_HANDLERS || !list->items[token.value - 1]) return E_INVALIDARG;
  IUnknown_Release(list->items[token.value - 1]);
  list->items[token.value - 1] = NULL;
  return S_OK;
}

/* Every WebView2 event handler is IUnknown and Invoke(sender, args). */
typedef struct EventHandler EventHandler;
/* Declares by hand the layout the typed handler interfaces share, so that one function can raise
   every event. It holds because Invoke is the fourth slot in each of them and takes two pointers
   after the handler itself. */
typedef struct EventHandlerTable {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(EventHandler*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(EventHandler*);
  ULONG(STDMETHODCALLTYPE* Release)(EventHandler*);
  HRESULT(STDMETHODCALLTYPE* Invoke)(EventHandler*, ICoreWebView2* sender, void* args);
} EventHandlerTable;
struct EventHandler { EventHandlerTable* lpVtbl; };

/* Calls the handlers in slot order, inside this call, so whatever they set in args can be read as
   soon as it returns. Slots are read one at a time, so a handler removed by an earlier one in the
   same round is not called. The handlers' results are ignored. */
static void raise_event(Handlers* list, void* sender, void* args) {
  for (int i = 0; i < MAX_HANDLERS; ++i) {
    EventHandler* handler = (EventHandler*)list->items[i];
    if (handler) handler->lpVtbl->Invoke(handler, (ICoreWebView2*)sender, args);
  }
}

/* ---- the objects' state ------------------------------------------------------------------ */

#define MAX_SCRIPTS 8
#define MAX_FILTERS 8
/* Holds no values: the put methods write the setting to the record and keep nothing. */
typedef struct Settings { ICoreWebView2SettingsVtbl* table; const char* kind; LONG references; } Settings;
typedef struct Response {
  ICoreWebView2WebResourceResponseVtbl* table; const char* kind; LONG references;
  IStream* content; int status; wchar_t* headers;
} Response;
typedef struct Environment { ICoreWebView2EnvironmentVtbl* table; const char* kind; LONG references; } Environment;
/* Holds what a page's life depends on here: who listens, which scripts and filters were added, and
   how far it has come. The handler lists are separate for each event, so the same token value can
   be in use in several of them. */
typedef struct View {
  ICoreWebView2Vtbl* table; const char* kind; LONG references;
  Handlers navigation_starting, new_window, resource_requested, close_requested;
  wchar_t* scripts[MAX_SCRIPTS];  /* added and confirmed */
  /* How many scripts, counted from the start of the array, are confirmed. A script enters the
     array as soon as it is added, but counts only once confirm_script has run: with three added
     and two confirmed this is 2. */
  int scripts_confirmed;
  wchar_t* filters[MAX_FILTERS];
  Settings* settings;
  /* Counts the navigations that were not cancelled and ran to their end; the first one starts the
     test's actions. */
  int documents;
  /* Set by controller_close and tested both when a navigation is asked for and again when it is
     due to run. */
  BOOL closed;
} View;
typedef struct Controller {
  ICoreWebView2ControllerVtbl* table; const char* kind; LONG references;
  HWND window;
  /* Stays an empty rectangle until put_Bounds is called, and record_window reports it as such. */
  RECT bounds;
  View* view;
} Controller;

static ICoreWebView2SettingsVtbl settings_table;
static ICoreWebView2WebResourceResponseVtbl response_table;
static ICoreWebView2EnvironmentVtbl environment_table;
static ICoreWebView2Vtbl view_table;
static ICoreWebView2ControllerVtbl controller_table;
/* The controller made last. The actions and record_window use this one, whichever view they were
   started for. */
static Controller* the_controller;
static Environment* the_environment;

/* ---- settings: each put is written down ------------------------------------------------------ */

QUERY(settings_query, IID_ICoreWebView2Settings)
#define SETTING(name)                                                            \
  static HRESULT STDMETHODCALLTYPE settings_put_##name(ICoreWebView2Settings* self, BOOL value) { \
    (void)self;                                                                  \
    record_call("Settings.put_" #name, "value", value ? L"true" : L"false");     \
    return S_OK;                                                                 \
  }
SETTING(AreDevToolsEnabled)
SETTING(IsStatusBarEnabled)
SETTING(IsZoomControlEnabled)
SETTING(AreHostObjectsAllowed)
SETTING(IsWebMessageEnabled)
SETTING(AreDefaultContextMenusEnabled)
SETTING(AreDefaultScriptDialogsEnabled)

/* ---- resource responses ------------------------------------------------------------------------ */

QUERY(response_query, IID_ICoreWebView2WebResourceResponse)

static HRESULT STDMETHODCALLTYPE environment_create_response(ICoreWebView2Environment* self, IStream* content,
                                                              int status, LPCWSTR reason, LPCWSTR headers,
                                                              ICoreWebView2WebResourceResponse** out) {
  (void)self;
  (void)reason;
  if (!out) return E_POINTER;
  /* The response starts with one reference, which passes to the caller through out. */
  Response* response = NEW(Response, &response_table, "WebResourceResponse");
  response->status = status;
  response->headers = _wcsdup(headers ? headers : L"");
  /* The added reference keeps the stream alive until fetch reads it, which happens after the
     handler has returned and may have released its own. Null content is accepted and means an
     answer without a body. */
  if (content) {
    IStream_AddRef(content);
    response->content = content;
  }
  *out = (ICoreWebView2WebResourceResponse*)response;
  return S_OK;
}

/* ---- resource requests and their event arguments ------------------------------------------------------ */

typedef struct Request {
  ICoreWebView2WebResourceRequestVtbl* table; const char* kind; LONG references;
  wchar_t* uri;
} Request;
/* Response stays null until a handler calls put_Response, and that is how fetch tells an answered
   request from an unanswered one. */
typedef struct ResourceArgs {
  ICoreWebView2WebResourceRequestedEventArgsVtbl* table; const char* kind; LONG references;
  Request* request;
  Response* response;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
} ResourceArgs;
static ICoreWebView2WebResourceRequestVtbl request_table;
static ICoreWebView2WebResourceRequestedEventArgsVtbl resource_args_table;

QUERY(request_query, IID_ICoreWebView2WebResourceRequest)
static HRESULT STDMETHODCALLTYPE request_get_uri(ICoreWebView2WebResourceRequest* self, LPWSTR* uri) {
  *uri = co_string(((Request*)self)->uri);
  return S_OK;
}
/* The method is fixed because fetch models no other kind of request. */
static HRESULT STDMETHODCALLTYPE request_get_method(ICoreWebView2WebResourceRequest* self, LPWSTR* method) {
  (void)self;
  *method = co_string(L"GET");
  return S_OK;
}

QUERY(resource_args_query, IID_ICoreWebView2WebResourceRequestedEventArgs)
static HRESULT STDMETHODCALLTYPE resource_args_get_request(ICoreWebView2WebResourceRequestedEventArgs* self,
                                                           ICoreWebView2WebResourceRequest** request) {
  ResourceArgs* args = (ResourceArgs*)self;
  /* An interface pointer handed out through a parameter carries its own reference, which the
     receiver releases. */
  object_add_ref(args->request);
  *request = (ICoreWebView2WebResourceRequest*)args->request;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE resource_args_put_response(ICoreWebView2WebResourceRequestedEventArgs* self,
                                                            ICoreWebView2WebResourceResponse* response) {
  /* Only responses made by the environment can be handed back. */
  if (!response || *(void**)response != &response_table) return E_INVALIDARG;
  /* The reference keeps the response for fetch after the handler has released its own. If
     put_Response is called more than once for a request, the last response counts. */
  object_add_ref(response);
  ((ResourceArgs*)self)->response = (Response*)response;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE resource_args_get_context(ICoreWebView2WebResourceRequestedEventArgs* self,
                                                           COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) {
  *context = ((ResourceArgs*)self)->context;
  return S_OK;
}

static BOOL filter_matches(const wchar_t* filter, const wchar_t* uri) {
  size_t length = wcslen(filter);
  if (length > 0 && filter[length - 1] == L'*') return wcsncmp(filter, uri, length - 1) == 0;
  return wcscmp(filter, uri) == 0;
}

/* Asks for a resource as the engine would; returns the body (malloc'ed, NUL
 * ended) when answered with content, and writes down what came back. */
static char* fetch(View* view, const wchar_t* uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  BOOL filtered = FALSE;
  /* Several matching filters still lead to a single event, because the loop only notes that there
     was a match. */
  for (int i = 0; i < MAX_FILTERS; ++i) {
    if (view->filters[i] && filter_matches(view->filters[i], uri)) filtered = TRUE;
  }
  /* Without a matching filter the handlers are not asked at all, and the request is written down
     as going to the network. */
  if (!filtered) {
    record_call("network", "uri", uri);
    return NULL;
  }
  Request* request = NEW(Request, &request_table, "WebResourceRequest");
  request->uri = _wcsdup(uri);
  ResourceArgs* args = NEW(ResourceArgs, &resource_args_table, "WebResourceRequestedEventArgs");
  args->request = request;
  args->context = context;
  /* The handlers have returned by the next line, so a response has to be put before the handler
     returns in order to count. */
  raise_event(&view->resource_requested, view, args);
  char* uri_json = json_string(uri);
  /* An unanswered request leaves two lines in the record: the resource with answered set to false,
     then the network call it would have caused. */
  if (!args->response) {
    char* line = malloc(strlen(uri_json) + 64);
    sprintf(line, "{\"resource\":%s,\"answered\":false}", uri_json);
    record_line(line);
    free(line);
    free(uri_json);
    record_call("network", "uri", uri);
    return NULL;
  }
  Response* response = args->response;
  char* body = NULL;
  size_t size = 0;
  if (response->content) {
    LARGE_INTEGER start = {0};
    /* A handler that has just written the stream may leave its position at the end, where a read
       would find nothing. */
    IStream_Seek(response->content, start, STREAM_SEEK_SET, NULL);
    /* The buffer starts at 64 KiB and doubles when full, with one byte more than its capacity for
       the terminating zero. A body of 100000 bytes fills 65536, then the buffer grows to 131072
       and takes the remaining 34464. */
    size_t capacity = 65536;
    body = malloc(capacity + 1);
    for (;;) {
      ULONG got = 0;
      if (size == capacity) body = realloc(body, (capacity *= 2) + 1);
      /* A stream at its end may report success with zero bytes read, so the count has to be tested
         as well as the result. A failed read ends the loop too, and the bytes read so far are kept
         as the body. */
      if (FAILED(IStream_Read(response->content, body + size, (ULONG)(capacity - size), &got)) || got == 0) break;
      size += got;
    }
    body[size] = 0;
  }
  /* FNV-1a of the body, so a test can compare it with the file. */
  unsigned long long hash = 14695981039346656037ULL;
  /* The multiplication wraps at 64 bits, as the algorithm expects. The cast keeps bytes from 0x80
     up from being sign-extended into the hash, and an empty body leaves the starting value. */
  for (size_t i = 0; i < size; ++i) hash = (hash ^ (unsigned char)body[i]) * 1099511628211ULL;
  char* headers = json_string(response->headers);
  char* line = malloc(strlen(uri_json) + strlen(headers) + 160);
  sprintf(line, "{\"resource\":%s,\"answered\":true,\"status\":%d,\"headers\":%s,\"size\":%zu,\"fnv1a\":\"%016llx\"}",
          uri_json, response->status, headers, size, hash);
  record_line(line);
  free(line);
  free(headers);
  free(uri_json);
  /* This is null when the response had no stream, even though it was answered; an empty stream
     gives an empty string instead. The caller frees it. */
  return body;
}

/* ---- navigation -------------------------------------------------------------------------------------- */

typedef struct NavigationArgs {
  ICoreWebView2NavigationStartingEventArgsVtbl* table; const char* kind; LONG references;
  /* Shares the string of the Navigation that started it and is not a copy. */
  wchar_t* uri;
  /* Starts as FALSE. Each put overwrites it, so with several handlers the last one to set it
     decides. */
  BOOL cancel;
  BOOL user_initiated;
} NavigationArgs;
static ICoreWebView2NavigationStartingEventArgsVtbl navigation_args_table;
QUERY(navigation_args_query, IID_ICoreWebView2NavigationStartingEventArgs)
static HRESULT STDMETHODCALLTYPE navigation_args_get_uri(ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* uri) {
  *uri = co_string(((NavigationArgs*)self)->uri);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE navigation_args_get_cancel(ICoreWebView2NavigationStartingEventArgs* self, BOOL* cancel) {
  *cancel = ((NavigationArgs*)self)->cancel;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE navigation_args_put_cancel(ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel) {
  ((NavigationArgs*)self)->cancel = cancel;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE navigation_args_get_user_initiated(ICoreWebView2NavigationStartingEventArgs* self, BOOL* value) {
  *value = ((NavigationArgs*)self)->user_initiated;
  return S_OK;
}
/* Serves flags that are FALSE for every navigation here; make_tables uses it for IsRedirected, as
   no redirects are modelled. */
static HRESULT STDMETHODCALLTYPE navigation_args_get_flag(ICoreWebView2NavigationStartingEventArgs* self, BOOL* value) {
  (void)self;
  *value = FALSE;
  return S_OK;
}
/* Every navigation has the same id, so a handler cannot use it to tell two of them apart. */
static HRESULT STDMETHODCALLTYPE navigation_args_get_id(ICoreWebView2NavigationStartingEventArgs* self, UINT64* id) {
  (void)self;
  *id = 1;
  return S_OK;
}

static void play_actions(View* view);

/* The document's scripts as it starts: those confirmed before navigation. */
static void record_document(const wchar_t* uri, View* view, int scripts) {
  char* uri_json = json_string(uri);
  size_t capacity = strlen(uri_json) + 64;
  for (int i = 0; i < scripts; ++i) capacity += wcslen(view->scripts[i]) * 6 + 8;
  char* line = malloc(capacity);
  /* Keeps at on the terminating zero, so each script is appended there without searching for the
     end of the line again. Two scripts a and b come out as ["a","b"]. */
  char* at = line + sprintf(line, "{\"document\":%s,\"scripts\":[", uri_json);
  for (int i = 0; i < scripts; ++i) {
    char* script = json_string(view->scripts[i]);
    at += sprintf(at, "%s%s", i ? "," : "", script);
    free(script);
  }
  strcpy(at, "]}");
  record_line(line);
  free(line);
  free(uri_json);
}

/* What was known when the navigation was asked for, kept until it runs. The scripts field is a
   count taken at that moment, not a list. */
typedef struct Navigation { View* view; wchar_t* uri; int scripts; BOOL user_initiated; } Navigation;

/* Runs one navigation from the message loop: it raises NavigationStarting, fetches the document,
   records it with its scripts, fetches the files it names, and plays the actions after the first
   one. The order of these steps is the order of the lines in the record. */
static void navigate_now(void* data) {
  Navigation* navigation = data;
  View* view = navigation->view;
  /* The view may have been closed between the request and this task; the navigation then leaves no
     line of its own. */
  if (view->closed) return;
  NavigationArgs* args = NEW(NavigationArgs, &navigation_args_table, "NavigationStartingEventArgs");
  args->uri = navigation->uri;
  args->user_initiated = navigation->user_initiated;
  raise_event(&view->navigation_starting, view, args);
  char* uri_json = json_string(navigation->uri);
  char line[4096];
  snprintf(line, sizeof line, "{\"navigation\":%s,\"cancelled\":%s}", uri_json, args->cancel ? "true" : "false");
  record_line(line);
  free(uri_json);
  /* A cancelled navigation is neither fetched nor counted, so the actions wait for the first one
     that is let through. */
  if (args->cancel) return;

  char* body = fetch(view, navigation->uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
  /* The document is recorded even when fetch returned no body, for instance because it would have
     come from the network. */
  record_document(navigation->uri, view, navigation->scripts);
  /* The files the document names by absolute path, on its own origin. */
  if (body) {
    const wchar_t* uri = navigation->uri;
    const wchar_t* after_scheme = wcsstr(uri, L"://");
    const wchar_t* path_start = after_scheme ? wcschr(after_scheme + 3, L'/') : NULL;
    size_t origin_length = path_start ? (size_t)(path_start - uri) : wcslen(uri);
    /* A plain text search and not an HTML parser: it stops at each s or h and tests for the
       attribute there. Only values in double quotes that begin with a slash are found. */
    for (const char* at = body; (at = strpbrk(at, "sh")) != NULL; ++at) {
      /* The skip is one less than the length matched, so start lands on the slash and the slash
         becomes part of the path: 5 of the 6 characters for src, 6 of the 7 for href. */
      size_t skip = strncmp(at, "src=\"/", 6) == 0 ? 5 : strncmp(at, "href=\"/", 7) == 0 ? 6 : 0;
      if (!skip) continue;
      const char* start = at + skip;
      const char* end = strchr(start, '"');
      /* A value with no closing quote, or one longer than 1000 bytes, is passed over and the
         search goes on from the next character. */
      if (!end || end - start > 1000) continue;
      wchar_t resource[2048];
      wcsncpy(resource, uri, origin_length);
      /* The length given excludes a terminating zero, so the conversion writes none and the next
         line has to add it after the origin and the converted characters. */
      int written = MultiByteToWideChar(CP_UTF8, 0, start, (int)(end - start), resource + origin_length,
                                        (int)(2047 - origin_length));
      resource[origin_length + (size_t)written] = 0;
      /* Every file is asked for in the script context, whether it came from src or href. The body
         is freed at once, since fetch has already recorded it. */
      free(fetch(view, resource, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT));
      /* Continues behind the value: at stands on the closing quote and the loop steps past it, so
         text inside the path is not searched again. */
      at = end;
    }
    free(body);
  }
  /* Testing for exactly 1 plays the actions once. Without it, a navigate action would load a
     document that plays the list again, without end. */
  if (++view->documents == 1) play_actions(view);
}

static void start_navigation(View* view, const wchar_t* uri, BOOL user_initiated) {
  Navigation* navigation = calloc(1, sizeof *navigation);
  navigation->view = view;
  navigation->uri = _wcsdup(uri);
  /* The count is taken here and not when the task runs. If a script is added and Navigate is
     called before the message loop turns, the confirmation runs first, yet this document is still
     recorded without that script. */
  navigation->scripts = view->scripts_confirmed;
  navigation->user_initiated = user_initiated;
  later(navigate_now, navigation);
}

/* ---- new windows ---------------------------------------------------------------------------------------- */

typedef struct NewWindowArgs {
  ICoreWebView2NewWindowRequestedEventArgsVtbl* table; const char* kind; LONG references;
  wchar_t* uri;
  BOOL handled;
} NewWindowArgs;
static ICoreWebView2NewWindowRequestedEventArgsVtbl new_window_args_table;
QUERY(new_window_args_query, IID_ICoreWebView2NewWindowRequestedEventArgs)
static HRESULT STDMETHODCALLTYPE new_window_args_get_uri(ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* uri) {
  *uri = co_string(((NewWindowArgs*)self)->uri);
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE new_window_args_put_handled(ICoreWebView2NewWindowRequestedEventArgs* self, BOOL handled) {
  ((NewWindowArgs*)self)->handled = handled;
  return S_OK;
}
static HRESULT STDMETHODCALLTYPE new_window_args_get_handled(ICoreWebView2NewWindowRequestedEventArgs* self, BOOL* handled) {
  *handled = ((NewWindowArgs*)self)->handled;
  return S_OK;
}
/* Each new window counts as asked for by the user, since no other kind is modelled. */
static HRESULT STDMETHODCALLTYPE new_window_args_get_user_initiated(ICoreWebView2NewWindowRequestedEventArgs* self, BOOL* value) {
  (void)self;
  *value = TRUE;
  return S_OK;
}

/* Raises the event directly, not through later, because it is called from play_actions, which
   already runs in a task. No window is opened whatever the handlers answer; the record shows
   whether they handled it. */
static void request_new_window(View* view, const wchar_t* uri) {
  NewWindowArgs* args = NEW(NewWindowArgs, &new_window_args_table, "NewWindowRequestedEventArgs");
  args->uri = _wcsdup(uri);
  raise_event(&view->new_window, view, args);
  char* uri_json = json_string(uri);
  char line[4096];
  /* Not handled, the runtime would open a window of its own. */
  snprintf(line, sizeof line, "{\"new-window\":%s,\"handled\":%s}", uri_json, args->handled ? "true" : "false");
  record_line(line);
  free(uri_json);
}

/* ---- the actions a test asks for ---------------------------------------------------------------------------- */

static void record_window(const char* what, HWND window) {
  RECT client = {0}, outer = {0};
  GetClientRect(window, &client);
  GetWindowRect(window, &outer);
  char line[256];
  snprintf(line, sizeof line, "{\"window\":\"%s\",\"client\":[%ld,%ld],\"outer\":[%ld,%ld],\"bounds\":[%ld,%ld,%ld,%ld]}",
           what, client.right - client.left, client.bottom - client.top, outer.right - outer.left,
           outer.bottom - outer.top, the_controller->bounds.left, the_controller->bounds.top,
           the_controller->bounds.right, the_controller->bounds.bottom);
  record_line(line);
}

static void play_actions(View* view) {
  record_window("loaded", the_controller->window);
  const char* list = getenv("VISTREL_WEBVIEW2_ACTIONS");
  if (!list) return;
  /* The list is copied because strtok overwrites the separators with zeros, and the string from
     getenv must not be changed. */
  char* actions = _strdup(list);
  /* Empty items, as from two semicolons in a row, are skipped by strtok, and an action not known
     below is passed over without a line in the record. */
  for (char* action = strtok(actions, ";"); action; action = strtok(NULL, ";")) {
    /* The first colon ends the action's name, so a value may contain colons itself. Without one,
       wide stays empty. */
    char* value = strchr(action, ':');
    wchar_t wide[2048] = L"";
    if (value) MultiByteToWideChar(CP_UTF8, 0, value + 1, -1, wide, 2047);
    if (strncmp(action, "navigate:", 9) == 0) {
      /* This navigation is only queued, so the actions after it in the list run before it does: in
         "navigate:URL;resize:800x600" the resize comes first. */
      start_navigation(view, wide, TRUE);
    } else if (strncmp(action, "new-window:", 11) == 0) {
      request_new_window(view, wide);
    } else if (strncmp(action, "request:", 8) == 0) {
      wchar_t uri[2100] = L"https://vistrel.invalid";
      /* The path is appended to a fixed origin, so it has to bring its own leading slash. The
         limit of 2000 characters leaves room in the buffer for the origin and the zero. */
      wcsncat(uri, wide, 2000);
      free(fetch(view, uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH));
    } else if (strncmp(action, "resize:", 7) == 0) {
      int width = 0, height = 0;
      /* The 7 skips "resize:", so "resize:800x600" gives 800 and 600. A number that cannot be read
         stays 0. */
      sscanf(action + 7, "%dx%d", &width, &height);
      /* The window gets its size messages before this call returns, so a put_Bounds it makes while
         handling them is already included in the line recorded next. */
      SetWindowPos(the_controller->window, NULL, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
      record_window("resized", the_controller->window);
    } else if (strcmp(action, "window-close") == 0) {
      /* This event has no arguments, so the handlers get null. The line follows after they return,
         so a Close they call stands before it in the record. */
      raise_event(&view->close_requested, view, NULL);
      record_call("window-close", NULL, NULL);
    }
  }
  free(actions);
}

/* ---- the web view ---------------------------------------------------------------------------------------------- */

QUERY(view_query, IID_ICoreWebView2)

static HRESULT STDMETHODCALLTYPE view_navigate(ICoreWebView2* self, LPCWSTR uri) {
  View* view = (View*)self;
  if (!uri) return E_INVALIDARG;
  record_call("Navigate", "uri", uri);
  /* The call is recorded before this test, so a Navigate after Close still shows up in the record
     although it fails. */
  if (view->closed) return E_UNEXPECTED;
  start_navigation(view, uri, FALSE);
  return S_OK;
}

static HRESULT STDMETHODCALLTYPE view_get_settings(ICoreWebView2* self, ICoreWebView2Settings** settings) {
  View* view = (View*)self;
  /* Each call returns the same settings object with one more reference. */
  object_add_ref(view->settings);
  *settings = (ICoreWebView2Settings*)view->settings;
  return S_OK;
}

/* Defines the add and remove methods for one event. The handler is a plain pointer so that one
   macro serves every handler type, which is why make_tables casts the add methods when it assigns
   them. */
#define EVENT(name, list)                                                                                     \
  static HRESULT STDMETHODCALLTYPE view_add_##name(ICoreWebView2* self, void* handler, EventRegistrationToken* token) { \
    return add_handler(&((View*)self)->list, handler, token, "add_" #name);                                   \
  }                                                                                                           \
  static HRESULT STDMETHODCALLTYPE view_remove_##name(ICoreWebView2* self, EventRegistrationToken token) {   \
    return remove_handler(&((View*)self)->list, token);                                                       \
  }
/* The first argument is the event's name in the SDK and in the record, the second the field of
   View that holds its handlers. */
EVENT(NavigationStarting, navigation_starting)
EVENT(NewWindowRequested, new_window)
EVENT(WebResourceRequested, resource_requested)
EVENT(WindowCloseRequested, close_requested)

static HRESULT STDMETHODCALLTYPE view_add_filter(ICoreWebView2* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  View* view = (View*)self;
  if (!uri) return E_INVALIDARG;
  record_call("AddWebResourceRequestedFilter", "uri", uri);
  (void)context;
  /* The same filter added twice takes two slots, and with all eight taken the call fails. The
     context is not kept, so a filter applies to every kind of resource. */
  for (int i = 0; i < MAX_FILTERS; ++i) {
    if (!view->filters[i]) {
      view->filters[i] = _wcsdup(uri);
      return S_OK;
    }
  }
  return E_OUTOFMEMORY;
}

/* Holds a reference on the handler, when there is one, from view_add_script until confirm_script
   releases it. */
typedef struct ScriptAdded { View* view; ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler; int index; } ScriptAdded;

static void confirm_script(void* data) {
  ScriptAdded* added = data;
  /* Tasks run in the order they were posted, so this rises by one each time. It is set before the
     handler is called, so a Navigate made from inside the handler already includes this script. */
  added->view->scripts_confirmed = added->index + 1;
  wchar_t id[16];
  /* The id is the script's number in decimal, so the first one is "1". The buffer is on the stack,
     so a handler that wants to keep the id has to copy it. */
  swprintf(id, 16, L"%d", added->index + 1);
  if (added->handler) {
    added->handler->lpVtbl->Invoke(added->handler, S_OK, id);
    added->handler->lpVtbl->Release(added->handler);
  }
  free(added);
}

static HRESULT STDMETHODCALLTYPE view_add_script(ICoreWebView2* self, LPCWSTR script,
                                                 ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  View* view = (View*)self;
  if (!script) return E_INVALIDARG;
  record_call("AddScriptToExecuteOnDocumentCreated", "script", script);
  /* Scripts are never removed, so the first free slot also equals the number added so far. */
  int index = 0;
  while (index < MAX_SCRIPTS && view->scripts[index]) ++index;
  if (index == MAX_SCRIPTS) return E_OUTOFMEMORY;
  view->scripts[index] = _wcsdup(script);
  ScriptAdded* added = calloc(1, sizeof *added);
  added->view = view;
  added->handler = handler;
  added->index = index;
  /* The handler is optional here, unlike those for the environment and the controller. */
  if (handler) handler->lpVtbl->AddRef(handler);
  later(confirm_script, added);
  return S_OK;
}

/* ---- the controller ------------------------------------------------------------------------------------------------ */

QUERY(controller_query, IID_ICoreWebView2Controller)

static HRESULT STDMETHODCALLTYPE controller_get_view(ICoreWebView2Controller* self, ICoreWebView2** view) {
  Controller* controller = (Controller*)self;
  record_call("get_CoreWebView2", NULL, NULL);
  object_add_ref(controller->view);
  *view = (ICoreWebView2*)controller->view;
  return S_OK;
}

/* Stores and records the rectangle without touching any window, since there is no real view to
   move. */
static HRESULT STDMETHODCALLTYPE controller_put_bounds(ICoreWebView2Controller* self, RECT bounds) {
  ((Controller*)self)->bounds = bounds;
  char line[128];
  snprintf(line, sizeof line, "{\"call\":\"put_Bounds\",\"bounds\":[%ld,%ld,%ld,%ld]}", bounds.left, bounds.top,
           bounds.right, bounds.bottom);
  record_line(line);
  return S_OK;
}

static HRESULT STDMETHODCALLTYPE controller_get_bounds(ICoreWebView2Controller* self, RECT* bounds) {
  *bounds = ((Controller*)self)->bounds;
  return S_OK;
}

/* Accepted without a line in the record, so that a window being moved does not fill it. */
static HRESULT STDMETHODCALLTYPE controller_notify_moved(ICoreWebView2Controller* self) {
  (void)self;
  return S_OK;
}

/* Marks the view closed and leaves the objects in place. Navigations already queued are dropped
   when they come up, and later Navigate calls fail. */
static HRESULT STDMETHODCALLTYPE controller_close(ICoreWebView2Controller* self) {
  Controller* controller = (Controller*)self;
  record_call("Close", NULL, NULL);
  controller->view->closed = TRUE;
  return S_OK;
}

/* ---- the environment ------------------------------------------------------------------------------------------------- */

QUERY(environment_query, IID_ICoreWebView2Environment)

typedef struct ControllerMade { Controller* controller; ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler; } ControllerMade;

static void controller_made(void* data) {
  ControllerMade* made = data;
  /* The controller's first reference stays with this module, so a handler that keeps the pointer
     has to add its own. */
  made->handler->lpVtbl->Invoke(made->handler, S_OK, (ICoreWebView2Controller*)made->controller);
  made->handler->lpVtbl->Release(made->handler);
  free(made);
}

static HRESULT STDMETHODCALLTYPE environment_create_controller(ICoreWebView2Environment* self, HWND parent,
                                                               ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  (void)self;
  if (!handler) return E_INVALIDARG;
  /* Checked inside the call, so a bad parent fails at once and the handler is never called. */
  if (!IsWindow(parent)) {
    record_call("CreateCoreWebView2Controller", "error", L"not a window");
    return E_INVALIDARG;
  }
  wchar_t title[256] = L"";
  GetWindowTextW(parent, title, 256);
  HICON window_icon = (HICON)GetClassLongPtrW(parent, GCLP_HICON);
  /* A null module name means the program's executable and not this DLL. LoadIconW returns the same
     shared handle for an icon already loaded, so comparing handles shows whether the window class
     uses the program's icon number 1. */
  HICON own_icon = LoadIconW(GetModuleHandleW(NULL), MAKEINTRESOURCEW(1));
  char* title_json = json_string(title);
  char line[512];
  snprintf(line, sizeof line, "{\"call\":\"CreateCoreWebView2Controller\",\"title\":%s,\"icon\":%s,\"visible\":%s}",
           title_json, window_icon && window_icon == own_icon ? "\"the program's own\"" : "\"other\"",
           IsWindowVisible(parent) ? "true" : "false");
  record_line(line);
  free(title_json);

  View* view = NEW(View, &view_table, "ICoreWebView2");
  view->settings = NEW(Settings, &settings_table, "ICoreWebView2Settings");
  Controller* controller = NEW(Controller, &controller_table, "ICoreWebView2Controller");
  controller->window = parent;
  controller->view = view;
  /* Set before the handler can run, because play_actions and record_window read it without
     checking for null. */
  the_controller = controller;
  ControllerMade* made = calloc(1, sizeof *made);
  made->controller = controller;
  made->handler = handler;
  /* The handler is called after this method has returned, when the caller may have released its
     own reference; controller_made gives this one back. */
  handler->lpVtbl->AddRef(handler);
  later(controller_made, made);
  return S_OK;
}

/* Carries just the handler, as the environment itself is shared and found in the_environment. */
typedef struct EnvironmentMade { ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler; } EnvironmentMade;

static void environment_made(void* data) {
  EnvironmentMade* made = data;
  made->handler->lpVtbl->Invoke(made->handler, S_OK, (ICoreWebView2Environment*)the_environment);
  made->handler->lpVtbl->Release(made->handler);
  free(made);
}

/* Fills every table once. It has to run before any object is used, as the tables are all zeros
   until then; the entry point calls it first. A method added here has to be assigned after the
   fill_table call for its table. */
static void make_tables(void) {
  static BOOL made;
  if (made) return;
  made = TRUE;
  fill_table(&settings_table, sizeof settings_table, settings_query);
  settings_table.put_AreDevToolsEnabled = settings_put_AreDevToolsEnabled;
  settings_table.put_IsStatusBarEnabled = settings_put_IsStatusBarEnabled;
  settings_table.put_IsZoomControlEnabled = settings_put_IsZoomControlEnabled;
  settings_table.put_AreHostObjectsAllowed = settings_put_AreHostObjectsAllowed;
  settings_table.put_IsWebMessageEnabled = settings_put_IsWebMessageEnabled;
  settings_table.put_AreDefaultContextMenusEnabled = settings_put_AreDefaultContextMenusEnabled;
  settings_table.put_AreDefaultScriptDialogsEnabled = settings_put_AreDefaultScriptDialogsEnabled;

  /* Responses get nothing beyond IUnknown: fetch reads their fields directly, and a call of one of
     their getters is recorded as unmodelled. */
  fill_table(&response_table, sizeof response_table, response_query);
  fill_table(&request_table, sizeof request_table, request_query);
  request_table.get_Uri = request_get_uri;
  request_table.get_Method = request_get_method;
  fill_table(&resource_args_table, sizeof resource_args_table, resource_args_query);
  resource_args_table.get_Request = resource_args_get_request;
  resource_args_table.put_Response = resource_args_put_response;
  resource_args_table.get_ResourceContext = resource_args_get_context;

  fill_table(&navigation_args_table, sizeof navigation_args_table, navigation_args_query);
  navigation_args_table.get_Uri = navigation_args_get_uri;
  navigation_args_table.get_Cancel = navigation_args_get_cancel;
  navigation_args_table.put_Cancel = navigation_args_put_cancel;
  navigation_args_table.get_IsUserInitiated = navigation_args_get_user_initiated;
  navigation_args_table.get_IsRedirected = navigation_args_get_flag;
  navigation_args_table.get_NavigationId = navigation_args_get_id;

  fill_table(&new_window_args_table, sizeof new_window_args_table, new_window_args_query);
  new_window_args_table.get_Uri = new_window_args_get_uri;
  new_window_args_table.put_Handled = new_window_args_put_handled;
  new_window_args_table.get_Handled = new_window_args_get_handled;
  new_window_args_table.get_IsUserInitiated = new_window_args_get_user_initiated;

  fill_table(&view_table, sizeof view_table, view_query);
  view_table.Navigate = view_navigate;
  view_table.get_Settings = view_get_settings;
  /* The cast is needed because the method takes its handler as a plain pointer where the table
     expects the typed interface; the remove methods match as they are. */
  view_table.add_NavigationStarting = (void*)view_add_NavigationStarting;
  view_table.remove_NavigationStarting = view_remove_NavigationStarting;
  view_table.add_NewWindowRequested = (void*)view_add_NewWindowRequested;
  view_table.remove_NewWindowRequested = view_remove_NewWindowRequested;
  view_table.add_WebResourceRequested = (void*)view_add_WebResourceRequested;
  view_table.remove_WebResourceRequested = view_remove_WebResourceRequested;
  view_table.add_WindowCloseRequested = (void*)view_add_WindowCloseRequested;
  view_table.remove_WindowCloseRequested = view_remove_WindowCloseRequested;
  view_table.AddWebResourceRequestedFilter = view_add_filter;
  view_table.AddScriptToExecuteOnDocumentCreated = view_add_script;

  fill_table(&controller_table, sizeof controller_table, controller_query);
  controller_table.get_CoreWebView2 = controller_get_view;
  controller_table.put_Bounds = controller_put_bounds;
  controller_table.get_Bounds = controller_get_bounds;
  controller_table.NotifyParentWindowPositionChanged = controller_notify_moved;
  controller_table.Close = controller_close;

  fill_table(&environment_table, sizeof environment_table, environment_query);
  environment_table.CreateCoreWebView2Controller = environment_create_controller;
  environment_table.CreateWebResourceResponse = environment_create_response;
}

/* From here the chain runs through the message loop: the environment arrives in this handler,
   creates a controller that arrives in the next one, and that controller gives the view. A caller
   that does not dispatch messages gets S_OK here and then nothing more. */
__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  (void)browser_folder;
  (void)options;
  make_tables();
  record_call("CreateCoreWebView2EnvironmentWithOptions", "userDataFolder", user_data_folder ? user_data_folder : L"");
  if (!handler) return E_INVALIDARG;
  /* Repeated calls share one environment, and the folder given by a later call is recorded but
     changes nothing. */
  if (!the_environment) {
    the_environment = NEW(Environment, &environment_table, "ICoreWebView2Environment");
  }
  EnvironmentMade* made = calloc(1, sizeof *made);
  made->handler = handler;
  handler->lpVtbl->AddRef(handler);
  later(environment_made, made);
  return S_OK;
}
