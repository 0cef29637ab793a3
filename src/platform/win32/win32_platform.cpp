// Win32 implementation of the platform layer. Text crosses this boundary as
// UTF-8 and the system is always called through its UTF-16 ("W") functions.
//
// Kernel handles and SOCKETs are kept in the int-sized fields of PipeReader
// and Socket: 64-bit Windows keeps handle values within 32 bits so that they
// can be shared with 32-bit processes, and every value is checked on the way
// in. Process handles are kept in a table keyed by process id; while the
// table holds the handle the id cannot be reused by another process.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <iphlpapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

#include "core/windows_rules.hpp"
#include "platform/platform.hpp"
#include "platform/win32/win32_folders.hpp"

#ifndef WSA_FLAG_NO_HANDLE_INHERIT
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif

namespace vistrel::platform {

// ---- text ------------------------------------------------------------------

std::wstring win32::to_wide(std::string_view text) {
  if (text.empty()) return {};
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// Unpaired surrogates become U+FFFD.
std::string win32::to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr, nullptr);
  return narrow;
}

namespace {

using win32::to_utf8;
using win32::to_wide;

std::string path_utf8(const std::filesystem::path& path) { return to_utf8(path.native()); }

// Handle values travel in int fields; see the top of this file.
bool fits_int(std::uintptr_t value) { return value <= static_cast<std::uintptr_t>(INT_MAX); }

int handle_to_int(HANDLE handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)); }
HANDLE int_to_handle(int value) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value)); }
SOCKET int_to_socket(int value) { return static_cast<SOCKET>(value); }

}  // namespace

// ---- errors ----------------------------------------------------------------

Failure error_from_code(int code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string description;
  if (length > 0 && buffer != nullptr) {
    std::wstring_view text(buffer, length);
    // The system's texts end in "\r\n".
    while (!text.empty() && std::iswspace(text.back())) text.remove_suffix(1);
    description = to_utf8(text);
  }
  if (buffer != nullptr) LocalFree(buffer);
  if (description.empty()) description = "Unknown error";
  return Failure{core::os_error_text(description, code), code};
}

Failure last_error() { return error_from_code(static_cast<int>(GetLastError())); }

namespace {
Failure socket_error() { return error_from_code(WSAGetLastError()); }
}  // namespace

// ---- misc ------------------------------------------------------------------

void prepare_process() {
  // Nothing to do: Windows reports a write to a closed socket as an error.
}

void use_parent_console() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return;  // redirected, or a console already
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;          // started from a menu
  std::FILE* ignored = nullptr;
  ignored = std::freopen("CONOUT$", "w", stdout);
  ignored = std::freopen("CONOUT$", "w", stderr);
  (void)ignored;
}

namespace {
std::function<void()>* g_on_quit = nullptr;
std::once_flag g_quit_once;
}  // namespace

void on_termination_request(std::function<void()> on_quit) {
  g_on_quit = new std::function<void()>(std::move(on_quit));  // lives for the process
  SetConsoleCtrlHandler(
      [](DWORD) -> BOOL {
        // Runs on a thread the system creates for the event.
        std::call_once(g_quit_once, [] { (*g_on_quit)(); });
        return TRUE;
      },
      TRUE);
}

std::vector<std::uint8_t> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::size_t filled = 0;
  while (filled < count) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(count - filled, 1u << 20));
    NTSTATUS status = BCryptGenRandom(nullptr, bytes.data() + filled, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) throw std::runtime_error("Could not read random bytes: " + error_from_code(status).reason);
    filled += chunk;
  }
  return bytes;
}

std::optional<std::string> get_env(const char* name) {
  std::wstring wide_name = to_wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      // Zero is both "unset" and "set but empty"; only the error tells them apart.
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return to_utf8(value);
    }
    value.resize(length);  // the size needed, terminator included
  }
}

std::optional<std::filesystem::path> executable_dir() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer).parent_path();
    }
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::filesystem::path> app_data_dir(std::string_view app_id) {
  PWSTR folder = nullptr;
  HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
  std::optional<std::filesystem::path> answer;
  if (SUCCEEDED(result) && folder != nullptr && folder[0] != L'\0') {
    answer = std::filesystem::path(to_wide(core::windows_join(to_utf8(folder), app_id)));
  }
  CoTaskMemFree(folder);
  return answer;
}

namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR folder = nullptr;
  HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &folder);
  std::optional<std::filesystem::path> answer;
  if (SUCCEEDED(result) && folder != nullptr && folder[0] != L'\0') answer = std::filesystem::path(folder);
  CoTaskMemFree(folder);
  return answer;
}

}  // namespace

std::optional<std::filesystem::path> pictures_dir() { return known_folder(FOLDERID_Pictures); }

std::optional<std::filesystem::path> videos_dir() { return known_folder(FOLDERID_Videos); }

Outcome<> show_folder(const std::filesystem::path& folder) {
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", folder.native().c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return {};
  return error_from_code(static_cast<int>(GetLastError()));
}

Outcome<std::size_t> OutputFile::write_all(std::span<const std::uint8_t> bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
    DWORD done = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data() + written, chunk, &done, nullptr) || done == 0) {
      return last_error();
    }
    written += done;
  }
  return written;
}

bool OutputFile::close() noexcept {
  return handle_ == -1 || CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1))) != 0;
}

namespace {

// A new file; `share` says what others may do with it meanwhile.
Outcome<std::optional<OutputFile>> create_new(const std::filesystem::path& path, DWORD share) {
  HANDLE file = CreateFileW(path.native().c_str(), GENERIC_WRITE, share, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return std::optional<OutputFile>();
    return error_from_code(static_cast<int>(code));
  }
  return std::optional<OutputFile>(OutputFile(reinterpret_cast<std::intptr_t>(file)));
}

}  // namespace

// A recording may be read (played) while it is written. The per-user
// folders it goes to already keep other users out.
Outcome<std::optional<OutputFile>> create_new_file(const std::filesystem::path& path, bool /*owner_only*/) {
  return create_new(path, FILE_SHARE_READ);
}

std::tm local_time_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_s(&local, &now);
  return local;
}

Outcome<bool> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                             bool /*owner_only*/) {
  // Nobody else opens the file until it is whole.
  auto created = create_new(path, 0);
  if (!created) return created.failure();
  auto& file = created.value();
  if (!file) return false;
  auto written = file->write_all(bytes);
  if (!written) {
    Failure failure = written.failure();
    file->close();
    DeleteFileW(path.native().c_str());
    return failure;
  }
  file->close();
  return true;
}

bool has_gpu_render_node() { return true; }

FileKind file_kind(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  DWORD attributes = GetFileAttributesW(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileKind::missing;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // GetFileAttributesW describes a link itself; opening it describes its
    // target. Zero access rights suffice for reading attributes.
    HANDLE file = CreateFileW(native.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FileKind::missing;
    BY_HANDLE_FILE_INFORMATION information{};
    bool read = GetFileInformationByHandle(file, &information) != 0;
    CloseHandle(file);
    if (!read) return FileKind::missing;
    attributes = information.dwFileAttributes;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return FileKind::other;
  return FileKind::regular;
}

// ---- pipes -----------------------------------------------------------------

void PipeReader::close() noexcept {
  if (fd_ >= 0) CloseHandle(int_to_handle(std::exchange(fd_, -1)));
}

Outcome<std::size_t> PipeReader::read(std::span<std::uint8_t> into) {
  if (into.empty()) return std::size_t{0};
  DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(into.size(), MAXDWORD));
  for (;;) {
    DWORD count = 0;
    if (ReadFile(int_to_handle(fd_), into.data(), wanted, &count, nullptr)) {
      // A zero-byte write by the child completes a read with nothing in it;
      // only a closed write end is the end of the stream.
      if (count == 0) continue;
      return static_cast<std::size_t>(count);
    }
    DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA) return std::size_t{0};
    return error_from_code(static_cast<int>(error));
  }
}

Outcome<bool> PipeReader::wait_readable(std::chrono::milliseconds limit) {
  // Anonymous pipes cannot be waited on: they are polled.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(int_to_handle(fd_), nullptr, 0, nullptr, &available, nullptr)) {
      DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA) return true;  // read() sees the end
      return error_from_code(static_cast<int>(error));
    }
    if (available > 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Sleep(5);
  }
}

// ---- child processes -------------------------------------------------------

namespace {

// Each child runs in a job object of its own, so that ending it ends what it
// started too: GStreamer's plugin scanner on Windows, and under Wine the
// console host it starts for a program without a window, which would
// otherwise hold the child's ends of the output pipes open for good when the
// child is ended early in its start-up. The job is set to end its processes
// when its last handle closes, so none outlives this host either.
struct ChildHandles {
  HANDLE process = nullptr;
  HANDLE job = nullptr;  // null when the system refused one; the process alone is ended then
};

// The handles of each child by process id.
std::mutex process_table_lock;
std::map<int, ChildHandles>& process_table() {
  static std::map<int, ChildHandles> table;
  return table;
}

ChildHandles child_handles(int pid) {
  std::lock_guard lock(process_table_lock);
  auto found = process_table().find(pid);
  return found == process_table().end() ? ChildHandles{} : found->second;
}

HANDLE process_handle(int pid) { return child_handles(pid).process; }

// Once the exit code is known the handles go (and with the job whatever the
// child left running); the Child keeps the code.
void forget_process(int pid) {
  std::lock_guard lock(process_table_lock);
  auto found = process_table().find(pid);
  if (found == process_table().end()) return;
  CloseHandle(found->second.process);
  if (found->second.job != nullptr) CloseHandle(found->second.job);
  process_table().erase(found);
}

// Ends the child and all it started, with exit code 1. Ending a process that
// has ended already is refused (access denied) or, under Wine, allowed; the
// wait that follows returns at once either way with its real exit code.
void terminate_child(const ChildHandles& handles) {
  if (handles.job == nullptr || !TerminateJobObject(handles.job, 1)) TerminateProcess(handles.process, 1);
}

// A job that ends its processes once its last handle closes, or null.
HANDLE new_kill_on_close_job() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// Handles are made inheritable only inside this lock, and the child is told
// the exact list it may inherit, so a second spawn on another thread (the
// Bonjour installer beside UxPlay) never carries off this child's pipe ends,
// which would keep its readers from ever seeing the end of the stream.
std::mutex spawn_lock;

struct AttributeList {
  std::vector<std::uint8_t> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
  ~AttributeList() {
    if (list != nullptr) DeleteProcThreadAttributeList(list);
  }
};

void close_if(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

// The host's environment with `overrides` set on top, as a sorted block of
// "KEY=value\0" entries. Names compare without regard to case, as Windows
// compares them.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& overrides) {
  auto upper = [](std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(std::towupper(c));
    return text;
  };
  std::map<std::wstring, std::wstring> entries;  // upper-case name -> entry
  if (wchar_t* host = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = host; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      std::wstring_view text(entry);
      // Entries such as "=C:=C:\x" start with '='; their name runs to the second one.
      auto equals = text.find(L'=', 1);
      if (equals == std::wstring_view::npos) continue;
      entries.emplace(upper(std::wstring(text.substr(0, equals))), std::wstring(text));
    }
    FreeEnvironmentStringsW(host);
  }
  for (const auto& [name, value] : overrides) {
    std::wstring wide_name = to_wide(name);
    entries.insert_or_assign(upper(wide_name), wide_name + L"=" + to_wide(value));
  }
  std::wstring block;
  for (const auto& [key, entry] : entries) {
    block += entry;
    block.push_back(L'\0');
  }
  if (entries.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

}  // namespace

void Child::abandon() noexcept {
  // A child whose owner goes away is ended, as on POSIX, so that none
  // outlives the object that started it unnoticed.
  if (pid_ > 0 && !exit_code_) (void)terminate_and_wait(0);
}

Outcome<std::optional<std::int32_t>> Child::try_wait() {
  if (exit_code_) return exit_code_;
  HANDLE process = process_handle(pid_);
  if (process == nullptr) return error_from_code(ERROR_INVALID_HANDLE);
  DWORD state = WaitForSingleObject(process, 0);
  if (state == WAIT_TIMEOUT) return std::optional<std::int32_t>{};
  if (state != WAIT_OBJECT_0) return last_error();
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return last_error();
  exit_code_ = static_cast<std::int32_t>(code);
  forget_process(pid_);
  return exit_code_;
}

Outcome<std::int32_t> Child::wait() {
  if (exit_code_) return *exit_code_;
  HANDLE process = process_handle(pid_);
  if (process == nullptr) return error_from_code(ERROR_INVALID_HANDLE);
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) return last_error();
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return last_error();
  exit_code_ = static_cast<std::int32_t>(code);
  forget_process(pid_);
  return *exit_code_;
}

// No signals: an exception's end shows in the exit code.
std::string signal_name(int /*signal*/) { return ""; }

// Windows has no polite request to end a process without a window: it is
// terminated at once with exit code 1 and the grace does not apply.
Outcome<std::int32_t> Child::terminate_and_wait(int /*grace_milliseconds*/) {
  if (exit_code_) return *exit_code_;
  auto handles = child_handles(pid_);
  if (handles.process == nullptr) return error_from_code(ERROR_INVALID_HANDLE);
  terminate_child(handles);
  return wait();
}

Outcome<StartedChild> spawn(const ChildSpec& spec) {
  std::wstring application = spec.program.native();
  std::string program_text = path_utf8(spec.program);
  std::wstring command_line = to_wide(core::build_windows_command_line(program_text, spec.arguments));
  std::wstring environment = environment_block(spec.environment);

  std::lock_guard spawning(spawn_lock);

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null_input = nullptr, out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  auto close_all = [&] {
    for (HANDLE* handle : {&null_input, &out_read, &out_write, &err_read, &err_write}) close_if(*handle);
  };

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  AttributeList attributes;
  HANDLE inherited[3] = {};
  // Suspended until it is in its job, so that nothing it starts escapes it.
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
  BOOL inherit = FALSE;

  if (spec.pipe_output) {
    null_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                             0, nullptr);
    if (null_input == INVALID_HANDLE_VALUE) {
      null_input = nullptr;
      return last_error();
    }
    // Both ends are created inheritable; the read ends are made private at once.
    if (!CreatePipe(&out_read, &out_write, &inheritable, 0) || !CreatePipe(&err_read, &err_write, &inheritable, 0) ||
        !SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0) ||
        !SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0)) {
      auto error = last_error();
      close_all();
      return error;
    }
    if (!fits_int(reinterpret_cast<std::uintptr_t>(out_read)) ||
        !fits_int(reinterpret_cast<std::uintptr_t>(err_read))) {
      close_all();
      return error_from_code(ERROR_TOO_MANY_OPEN_FILES);
    }
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_input;
    startup.StartupInfo.hStdOutput = out_write;
    startup.StartupInfo.hStdError = err_write;
    inherited[0] = null_input;
    inherited[1] = out_write;
    inherited[2] = err_write;

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes.storage.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.storage.data());
    if (InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      attributes.list = list;
      if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                    nullptr)) {
        startup.lpAttributeList = list;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
      }
    }
    inherit = TRUE;
  }

  PROCESS_INFORMATION process{};
  BOOL created = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, inherit, flags,
                                environment.data(), nullptr, &startup.StartupInfo, &process);
  if (!created) {
    auto error = last_error();
    close_all();
    return error;
  }
  // The child holds its own copies; ours would keep the pipes open forever.
  close_if(null_input);
  close_if(out_write);
  close_if(err_write);
  HANDLE job = new_kill_on_close_job();
  if (job != nullptr && !AssignProcessToJobObject(job, process.hProcess)) {
    CloseHandle(job);
    job = nullptr;
  }
  if (ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
    auto error = last_error();
    terminate_child(ChildHandles{process.hProcess, job});
    WaitForSingleObject(process.hProcess, INFINITE);
    for (HANDLE handle : {process.hThread, process.hProcess, job, out_read, err_read}) close_if(handle);
    return error;
  }
  CloseHandle(process.hThread);

  int pid = static_cast<int>(process.dwProcessId);
  {
    std::lock_guard lock(process_table_lock);
    process_table()[pid] = ChildHandles{process.hProcess, job};
  }
  StartedChild started{Child(pid), PipeReader(), PipeReader()};
  if (spec.pipe_output) {
    started.stdout_reader = PipeReader(handle_to_int(out_read));
    started.stderr_reader = PipeReader(handle_to_int(err_read));
  }
  return started;
}

// ---- sockets ---------------------------------------------------------------

namespace {

// Winsock is started once and left running for the life of the process.
bool winsock_ready(Failure& error) {
  static int startup_error = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (startup_error != 0) error = error_from_code(startup_error);
  return startup_error == 0;
}

// A new TCP socket that child processes do not inherit, as an int.
Outcome<int> new_socket() {
  Failure error;
  if (!winsock_ready(error)) return error;
  SOCKET handle = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                             WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (handle == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
    // Systems before Windows 7 SP1 reject the flag; clear the bit instead.
    handle = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (handle != INVALID_SOCKET) SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
  }
  if (handle == INVALID_SOCKET) return socket_error();
  if (!fits_int(handle)) {
    closesocket(handle);
    return error_from_code(WSAEMFILE);
  }
  return static_cast<int>(handle);
}

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

void Socket::close() noexcept {
  if (fd_ >= 0) closesocket(int_to_socket(std::exchange(fd_, -1)));
}

Outcome<std::size_t> Socket::read_some(std::span<std::uint8_t> into) {
  int wanted = static_cast<int>(std::min<std::size_t>(into.size(), INT_MAX));
  int n = ::recv(int_to_socket(fd_), reinterpret_cast<char*>(into.data()), wanted, 0);
  if (n >= 0) return static_cast<std::size_t>(n);
  return socket_error();
}

Outcome<std::size_t> Socket::write_all(std::span<const std::uint8_t> bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - sent, INT_MAX));
    int n = ::send(int_to_socket(fd_), reinterpret_cast<const char*>(bytes.data() + sent), chunk, 0);
    if (n == SOCKET_ERROR) return socket_error();
    sent += static_cast<std::size_t>(n);
  }
  return sent;
}

Outcome<Socket> Socket::accept() {
  SOCKET accepted = ::accept(int_to_socket(fd_), nullptr, nullptr);
  if (accepted == INVALID_SOCKET) return socket_error();
  Socket socket;
  if (!fits_int(accepted)) {
    closesocket(accepted);
    return error_from_code(WSAEMFILE);
  }
  socket = Socket(static_cast<int>(accepted));
  // Whether an accepted socket takes over the listener's inheritance is not
  // documented; it is cleared explicitly.
  SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
  return socket;
}

void Socket::shutdown_both() noexcept {
  if (fd_ >= 0) ::shutdown(int_to_socket(fd_), SD_BOTH);
}

namespace {

// The process that owns the IPv4 connection from 127.0.0.1:from_port to
// 127.0.0.1:to_port, from the system's TCP table.
std::optional<DWORD> loopback_connection_owner(std::uint16_t from_port, std::uint16_t to_port) {
  ULONG size = 0;
  std::vector<std::uint8_t> buffer;
  DWORD status = ERROR_INSUFFICIENT_BUFFER;
  for (int attempt = 0; attempt < 4 && status == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    buffer.resize(size);
    status = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, AF_INET,
                                 TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  }
  if (status != NO_ERROR) return std::nullopt;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  const DWORD loopback = htonl(INADDR_LOOPBACK);
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const auto& row = table->table[i];
    if (row.dwLocalAddr == loopback && row.dwRemoteAddr == loopback &&
        ntohs(static_cast<u_short>(row.dwLocalPort)) == from_port &&
        ntohs(static_cast<u_short>(row.dwRemotePort)) == to_port) {
      return row.dwOwningPid;
    }
  }
  return std::nullopt;
}

// Whether `pid` is `root` or below it, from the system's process snapshot.
bool in_process_tree(DWORD pid, DWORD root) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return pid == root;
  std::map<DWORD, DWORD> parents;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    parents[entry.th32ProcessID] = entry.th32ParentProcessID;
  }
  CloseHandle(snapshot);
  // Parent ids may be stale and even form a loop; the walk is bounded.
  for (std::size_t step = 0; step <= parents.size(); ++step) {
    if (pid == root) return true;
    auto found = parents.find(pid);
    if (found == parents.end() || found->second == pid) return false;
    pid = found->second;
  }
  return false;
}

}  // namespace

bool Socket::peer_held_by(int pid) const {
  sockaddr_in peer{}, local{};
  int peer_length = sizeof peer, local_length = sizeof local;
  if (::getpeername(int_to_socket(fd_), reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) return false;
  if (::getsockname(int_to_socket(fd_), reinterpret_cast<sockaddr*>(&local), &local_length) != 0) return false;
  if (peer.sin_family != AF_INET || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) return false;
  auto owner = loopback_connection_owner(ntohs(peer.sin_port), ntohs(local.sin_port));
  if (!owner) return false;
  // Windows names the process of every established connection. Wine, where
  // the tests run, reports 0 for all of them: there the owner cannot be
  // told, and the connection is taken as before.
  if (*owner == 0) return true;
  return in_process_tree(*owner, static_cast<DWORD>(pid));
}

Outcome<std::uint16_t> Socket::local_port() const {
  sockaddr_in address{};
  int length = sizeof address;
  if (::getsockname(int_to_socket(fd_), reinterpret_cast<sockaddr*>(&address), &length) != 0) return socket_error();
  return static_cast<std::uint16_t>(ntohs(address.sin_port));
}

Outcome<Socket> listen_loopback(std::uint16_t port, int backlog) {
  auto created = new_socket();
  if (!created) return created.failure();
  Socket socket(created.value());
  SOCKET handle = int_to_socket(created.value());
  // SO_REUSEADDR on Windows would let another socket take over a bound
  // port; the exclusive option makes a port in use fail the bind instead.
  BOOL on = TRUE;
  ::setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  auto address = loopback_address(port);
  if (::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return socket_error();
  if (::listen(handle, backlog) != 0) return socket_error();
  return socket;
}

Outcome<Socket> connect_loopback(std::uint16_t port) {
  auto created = new_socket();
  if (!created) return created.failure();
  Socket socket(created.value());
  auto address = loopback_address(port);
  if (::connect(int_to_socket(created.value()), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
      0)
    return socket_error();
  return socket;
}

}  // namespace vistrel::platform

// ---- Windows folders ---------------------------------------------------------

namespace vistrel::platform::win32 {
namespace {
template <typename Query>
std::optional<std::filesystem::path> folder_from(Query query) {
  std::wstring buffer(MAX_PATH, L'\0');
  UINT length = query(buffer.data(), static_cast<UINT>(buffer.size()));
  if (length == 0) return std::nullopt;
  if (length >= buffer.size()) {
    buffer.resize(length);
    length = query(buffer.data(), static_cast<UINT>(buffer.size()));
    if (length == 0 || length >= buffer.size()) return std::nullopt;
  }
  buffer.resize(length);
  return std::filesystem::path(buffer);
}
}  // namespace

std::optional<std::filesystem::path> system_dir() { return folder_from(GetSystemDirectoryW); }
std::optional<std::filesystem::path> windows_dir() { return folder_from(GetWindowsDirectoryW); }

}  // namespace vistrel::platform::win32
