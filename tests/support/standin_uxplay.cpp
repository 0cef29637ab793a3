// Stands in for UxPlay in the host tests, the end-to-end tests and the
// Windows tests, where no phone ever connects. Built for Linux by
// tests/CMakeLists.txt (build/tests/standin_uxplay) and for Windows by
// windows/CMakeLists.txt (build-win/standin_uxplay.exe). The tests copy it
// to where the host looks for UxPlay, under UxPlay's own file name.
//
// It takes UxPlay's command line, writes output the way UxPlay would, sends
// video to the port in the -vrtp (or older releases' -vd) sink's pipeline,
// and ends by itself or when the host terminates it. What was learnt from
// the real UxPlay and is kept here:
//   - -v as the first argument answers the version line and exits at once;
//   - -vrtp and -artp exist from 1.73 on: older releases print
//     "unknown option -vrtp, stopping" and exit 1;
//   - on Linux, standard output is buffered in blocks unless it is a
//     terminal (C stdio does), so STDOUT's text written to a pipe arrives
//     only when the process ends (SIGTERM included: UxPlay then exits 143);
//     on Windows it is written at once, in one piece;
//   - UxPlay is one process: SIGTERM ends whatever it runs on its behalf
//     too, and so does its death by SIGKILL;
//   - up to 1.71 a silent phone is given up with "lost connection" lines
//     while the video connection stays open on the last picture;
//   - a request UxPlay mishandles kills it by SIGSEGV (Windows: an access
//     violation).
//
// Driven by environment variables (the host passes its own on to UxPlay),
// listed here and nowhere else. Times are in seconds, fractions allowed.
// Texts for standard output and error take the escapes \n \r \t \\ \a \b \e
// \f \v \xHH \0NNN (printf %b's; \c ends the text). A variable set to ""
// counts as unset (VERSION_TEXT excepted). "{name}" in any value stands for
// the -n argument, so that receivers side by side each get their own files
// and texts. The files it writes are written beside and renamed into place,
// so a reader never sees half of one.
//
//   STANDIN_UXPLAY_VERSION       the release it claims (default 1.73)
//   STANDIN_UXPLAY_VERSION_TEXT  what -v prints instead of the version line
//                                (escapes; "" prints nothing)
//   STANDIN_UXPLAY_PROBE_HANG    1: -v never answers
//   STANDIN_UXPLAY_PROBE_DELAY   time -v takes before it answers (a cold
//                                disk, a virus scanner, a busy machine)
//   STANDIN_UXPLAY_ARGS_FILE     write the arguments (without the program)
//                                there, each followed by a line feed, UTF-8
//   STANDIN_UXPLAY_COMMAND_LINE_FILE  write the command line as the system
//                                gave it there: Windows's GetCommandLineW in
//                                UTF-8; Linux's /proc/self/cmdline
//   STANDIN_UXPLAY_CONFIG_COPY   write there what UxPlay reads at start from
//                                $UXPLAYRC: its path, its permission bits
//                                (octal, or "none" when there is no file),
//                                each on a line, then its text
//   STANDIN_UXPLAY_PID_FILE      write the process id there, after the files
//                                above (so once it is there, they are too)
//   STANDIN_UXPLAY_STDOUT        text for standard output (escapes)
//   STANDIN_UXPLAY_STDERR        text for standard error (escapes), at once
//   STANDIN_UXPLAY_EMPTY_WRITE   1: first write zero bytes to standard output
//   STANDIN_UXPLAY_REPORT        a variable's name: print at once
//                                "env NAME=value" (or "env NAME unset"),
//                                "stdin at end" (or "stdin not at end") and,
//                                on Windows, "console window none" (or
//                                "shown"), one a line
//   STANDIN_UXPLAY_HELPER        1: start a helper process that runs until
//                                ended (as GStreamer starts its plugin
//                                scanner) and print "helper <pid>" at once
//   STANDIN_UXPLAY_CRASH_FILE    once this file appears (whatever the
//                                stand-in is doing), it is removed and the
//                                stand-in dies by SIGSEGV (Windows: exit
//                                code 0xC0000005), as UxPlay does on a
//                                request it mishandles
//   STANDIN_UXPLAY_PHONE_LOST    time after the start at which it gives the
//                                phone up for silence as UxPlay up to 1.71
//                                does: it prints "Initialized server
//                                socket(s)" at once, then its "lost
//                                connection" lines, and keeps its video
//                                connection open on the last picture (use
//                                with RTP_HOLD=-1); these lines are written
//                                at once
//   Video, sent to the port of the -vrtp or -vd argument's tcpclientsink,
//   once per round; the first of these set is what is sent:
//   STANDIN_UXPLAY_RTP_REPLAY    a capture of what a real UxPlay wrote to the
//                                video port (RFC 4571 records: 2-byte
//                                big-endian length, one RTP packet), sent
//                                unchanged, one access unit (up to a packet
//                                with the marker bit) per frame at FPS;
//                                timestamps are never looked at (UxPlay 1.73
//                                sends one constant value for a stream)
//   STANDIN_UXPLAY_REPLAY        (Linux) an H.264 byte-stream file, sent
//                                through gst-launch-1.0 paced at FPS
//                                (encoded beforehand, so that no encoder
//                                competes with the receiver for the CPU)
//   STANDIN_UXPLAY_STREAM        (Linux) number of frames of the test
//                                picture to encode and send through
//                                gst-launch-1.0 as UxPlay's pipeline does
//                                (x264enc, rtph264pay, rtpstreampay;
//                                -1: until terminated)
//   STANDIN_UXPLAY_REPLAY_LOOP   (Linux) 1: send REPLAY's file over and over
//                                until terminated
//   STANDIN_UXPLAY_WIDTH, _HEIGHT, _FPS  the picture: 320x240 at 30 frames a
//                                second by default (FPS paces RTP_REPLAY and
//                                REPLAY too)
//   STANDIN_UXPLAY_MTU           the payloader's MTU (default 60000, as
//                                UxPlay's)
//   STANDIN_UXPLAY_RTP_HOLD      time RTP_REPLAY's connection stays open
//                                after the last frame (default 1; -1: until
//                                the receiver closes it or the stand-in ends)
//   STANDIN_UXPLAY_ROUNDS        connections to make one after another, as a
//                                phone that stops and starts mirroring
//                                (default 1)
//   STANDIN_UXPLAY_PAUSE         time between those connections (default 1)
//   STANDIN_UXPLAY_SOUND         (Linux) number of sound buffers (a tone,
//                                16-bit stereo at 44.1 kHz, RTP L16) to send
//                                through gst-launch-1.0 to the -artp sink's
//                                port, beside the video
//   STANDIN_UXPLAY_SLEEP         time to keep running after the video
//                                (default, or -1: until terminated)
//   STANDIN_UXPLAY_IGNORE_TERM   (Linux) 1: ignore SIGTERM, so only SIGKILL
//                                ends it
//   STANDIN_UXPLAY_TERM_FILE     (Linux) created when SIGTERM ends it (a stop
//                                the host asked for, as opposed to a kill)
//   STANDIN_UXPLAY_SIGNAL        (Linux) at the end, die by this signal (a
//                                name such as KILL or a number) instead of
//                                exiting, even one ignored on entry
//   STANDIN_UXPLAY_EXIT          exit code (decimal or 0x hex; default 0);
//                                on Windows given to ExitProcess as is, so
//                                0xC0000005 too
//
// A setting it cannot use (a number that is none, a capture that is cut
// short, no port in the sink's pipeline, a Linux-only setting on Windows)
// is reported on standard error and ends it with exit code 2.
#ifdef _WIN32
// winsock2.h first: windows.h would otherwise bring in the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "test_pattern_stream.hpp"

namespace {

constexpr const char* kPrefix = "STANDIN_UXPLAY_";
// The helper process is this program started again with this argument alone.
constexpr const char* kHelperArgument = "--standin-uxplay-helper";

[[noreturn]] void end_process(unsigned code);
void write_out(const std::string& bytes);
void write_err(const std::string& bytes);

[[noreturn]] void refuse(const std::string& why) {
  write_err("standin uxplay: " + why + "\n");
  end_process(2);
}

std::filesystem::path path_of(const std::string& utf8) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// ---- the platform's parts ---------------------------------------------------

#ifdef _WIN32

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

// The variable's value, empty included; nullopt when it is not set.
std::optional<std::string> environment_value(const std::string& name) {
  std::wstring buffer(32768, L'\0');
  SetLastError(0);
  DWORD length = GetEnvironmentVariableW(wide(name).c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  buffer.resize(length);
  return utf8(buffer);
}

void write_handle(HANDLE handle, const std::string& bytes) {
  DWORD written = 0;
  WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void write_out(const std::string& bytes) { write_handle(GetStdHandle(STD_OUTPUT_HANDLE), bytes); }
void write_err(const std::string& bytes) { write_handle(GetStdHandle(STD_ERROR_HANDLE), bytes); }

// Written at once on Windows: its pipe tests need each piece whole, while
// the child still runs.
bool stdout_at_once() { return true; }

bool stdin_at_end() {
  char byte = 0;
  DWORD count = 0;
  return ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &count, nullptr) && count == 0;
}

std::string platform_report() {
  return std::string("console window ") + (GetConsoleWindow() == nullptr ? "none" : "shown") + "\n";
}

std::string process_id() { return std::to_string(GetCurrentProcessId()); }

std::string command_line() { return utf8(GetCommandLineW()); }

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& name) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) refuse("cannot write " + name);
}

// Started without inherited handles, so that it never holds the pipes.
std::string start_helper() {
  wchar_t self[MAX_PATH];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return "0";
  std::wstring line = L"\"" + std::wstring(self) + L"\" " + wide(kHelperArgument);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &process))
    return "0";
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return std::to_string(process.dwProcessId);
}

[[noreturn]] void crash() {
  TerminateProcess(GetCurrentProcess(), 0xC0000005);
  end_process(0xC0000005);
}

[[noreturn]] void wait_forever() {
  for (;;) Sleep(INFINITE);
}

[[noreturn]] void end_process(unsigned code) { ExitProcess(code); }

using SocketHandle = SOCKET;
constexpr SocketHandle kNoSocket = INVALID_SOCKET;
constexpr int kSendFlags = 0;
constexpr int kShutWrite = SD_SEND;
void close_socket(SocketHandle socket) { closesocket(socket); }
std::string socket_error() { return "error " + std::to_string(WSAGetLastError()); }
void start_sockets() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) refuse("Winsock did not start");
}

#else

std::optional<std::string> environment_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void write_fd(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void write_out(const std::string& bytes) {
  if (bytes.empty())
    (void)!::write(1, "", 0);
  else
    write_fd(1, bytes.data(), bytes.size());
}
void write_err(const std::string& bytes) { write_fd(2, bytes.data(), bytes.size()); }

bool stdout_at_once() { return ::isatty(1) == 1; }

bool stdin_at_end() {
  char byte = 0;
  return ::read(0, &byte, 1) == 0;
}

std::string platform_report() { return {}; }

std::string process_id() { return std::to_string(::getpid()); }

std::string command_line() {
  std::string text;
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(count));
  ::close(fd);
  return text;
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& name) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  if (error) refuse("cannot write " + name + ": " + error.message());
}

// The helper reads and writes nothing: /dev/null in place of every stream.
std::string start_helper() {
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  char* argv[] = {self.data(), const_cast<char*>(kHelperArgument), nullptr};
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    ::execv(self.c_str(), argv);
    ::_exit(127);
  }
  return std::to_string(pid > 0 ? pid : 0);
}

[[noreturn]] void crash() {
  ::signal(SIGSEGV, SIG_DFL);
  ::kill(::getpid(), SIGSEGV);
  for (;;) ::pause();
}

[[noreturn]] void wait_forever() {
  for (;;) ::pause();
}

[[noreturn]] void end_process(unsigned code) { ::_exit(static_cast<int>(code & 0xff)); }

using SocketHandle = int;
constexpr SocketHandle kNoSocket = -1;
constexpr int kSendFlags = MSG_NOSIGNAL;
constexpr int kShutWrite = SHUT_WR;
void close_socket(SocketHandle socket) { ::close(socket); }
std::string socket_error() { return std::strerror(errno); }
void start_sockets() {}

// ---- Linux: SIGTERM, signals and the GStreamer senders ----------------------

// What the SIGTERM handler works with, all set before it is installed.
std::string g_held_stdout;
std::atomic<bool> g_stdout_held{false};
std::string g_term_file;
std::atomic<pid_t> g_sender{0};

// Async-signal-safe: it runs in the handler too.
void write_held_stdout() {
  if (g_stdout_held.exchange(false)) write_fd(1, g_held_stdout.data(), g_held_stdout.size());
}

// UxPlay exits normally on SIGTERM: what it ran on its behalf goes with it,
// and what stdio holds is written.
extern "C" void on_term(int) {
  if (pid_t sender = g_sender.load(); sender > 0) ::kill(sender, SIGTERM);
  write_held_stdout();
  if (!g_term_file.empty()) {
    int fd = ::open(g_term_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) ::close(fd);
  }
  ::_exit(143);
}

std::optional<int> signal_number(std::string name) {
  if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) return std::stoi(name);
  if (name.starts_with("SIG")) name = name.substr(3);
  static const std::pair<const char*, int> kSignals[] = {
      {"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT}, {"ILL", SIGILL},   {"TRAP", SIGTRAP},
      {"ABRT", SIGABRT}, {"BUS", SIGBUS},   {"FPE", SIGFPE},   {"KILL", SIGKILL}, {"USR1", SIGUSR1},
      {"SEGV", SIGSEGV}, {"USR2", SIGUSR2}, {"PIPE", SIGPIPE}, {"ALRM", SIGALRM}, {"TERM", SIGTERM}};
  for (const auto& [known, number] : kSignals)
    if (name == known) return number;
  return std::nullopt;
}

// Dies by the signal whatever this process inherited: one ignored or blocked
// on entry (HUP under nohup) gets its default action back first.
[[noreturn]] void die_by(int number) {
  ::signal(number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, number);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::kill(::getpid(), number);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  end_process(0);
}

// The tools are looked up in the system folders, so that tests are free to
// give the host a PATH without any UxPlay on it; the senders get that PATH.
constexpr const char* kSystemPath = "/usr/local/bin:/usr/bin:/bin";

std::string system_program(const std::string& name) {
  for (const char* folder : {"/usr/local/bin/", "/usr/bin/", "/bin/"}) {
    std::string candidate = folder + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  refuse(name + " is not installed");
}

// Starts gst-launch-1.0 with `pipeline` (its standard output, which on a
// terminal shows a running position UxPlay never prints, to /dev/null).
// The sender dies with this process even by SIGKILL, which runs no handler.
pid_t start_gst(const std::vector<std::string>& pipeline) {
  static const std::string program = system_program("gst-launch-1.0");
  std::vector<std::string> texts{program, "-q"};
  texts.insert(texts.end(), pipeline.begin(), pipeline.end());
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment_texts;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (!std::string_view(*entry).starts_with("PATH=")) environment_texts.emplace_back(*entry);
  environment_texts.push_back(std::string("PATH=") + kSystemPath);
  std::vector<char*> envp;
  for (auto& text : environment_texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (pid < 0) refuse(std::string("cannot start gst-launch-1.0: ") + std::strerror(errno));
  return pid;
}

void wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

#endif

// ---- settings -----------------------------------------------------------------

// The -n argument, for "{name}" in the settings.
std::string g_advertised_name;

std::optional<std::string> raw_setting(const std::string& name) {
  auto value = environment_value(kPrefix + name);
  if (!value) return value;
  constexpr std::string_view placeholder = "{name}";
  for (auto at = value->find(placeholder); at != std::string::npos;
       at = value->find(placeholder, at + g_advertised_name.size())) {
    value->replace(at, placeholder.size(), g_advertised_name);
  }
  return value;
}

// Set and not empty.
std::optional<std::string> setting(const std::string& name) {
  auto value = raw_setting(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

bool flag(const std::string& name) { return setting(name) == "1"; }

long long whole_number(const std::string& name, long long fallback) {
  auto value = setting(name);
  if (!value) return fallback;
  char* end = nullptr;
  long long number = std::strtoll(value->c_str(), &end, 0);
  if (end == value->c_str() || *end != '\0') refuse(kPrefix + name + " is not a whole number: \"" + *value + "\"");
  return number;
}

std::optional<double> seconds(const std::string& name) {
  auto value = setting(name);
  if (!value) return std::nullopt;
  char* end = nullptr;
  double number = std::strtod(value->c_str(), &end);
  if (end == value->c_str() || *end != '\0' || !(number >= 0 || number == -1))
    refuse(kPrefix + name + " is not a time in seconds: \"" + *value + "\"");
  return number;
}

void sleep_seconds(double time) { std::this_thread::sleep_for(std::chrono::duration<double>(time)); }

// printf %b's escapes.
std::string unescape(const std::string& text) {
  std::string out;
  auto digit_value = [](char c, int base) -> int {
    int value = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : 99;
    return value < base ? value : -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char next = text[++i];
    static constexpr std::string_view kNamed = "nrt\\abefv", kMeaning = "\n\r\t\\\a\b\x1b\f\v";
    if (auto at = kNamed.find(next); at != std::string_view::npos) {
      out.push_back(kMeaning[at]);
    } else if (next == 'c') {
      return out;
    } else if (next == 'x' || next == '0') {
      const int base = next == 'x' ? 16 : 8;
      const std::size_t most = next == 'x' ? 2 : 3;
      int value = 0;
      std::size_t taken = 0;
      while (taken < most && i + 1 < text.size() && digit_value(text[i + 1], base) >= 0) {
        value = value * base + digit_value(text[++i], base);
        ++taken;
      }
      if (next == 'x' && taken == 0)
        out += "\\x";
      else
        out.push_back(static_cast<char>(value));
    } else {
      out.push_back('\\');
      out.push_back(next);
    }
  }
  return out;
}

// ---- files ----------------------------------------------------------------------

std::optional<std::string> read_whole(const std::filesystem::path& path) {
#ifdef _WIN32
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string data;
  char buffer[65536];
  DWORD count = 0;
  while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count > 0) data.append(buffer, count);
  CloseHandle(file);
  return data;
#else
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buffer[65536];
  for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) > 0;)
    data.append(buffer, static_cast<std::size_t>(count));
  ::close(fd);
  return data;
#endif
}

// Written beside and renamed into place, so a reader never sees half.
void write_whole(const std::string& target, const std::string& bytes) {
  const auto path = path_of(target);
  auto partial = path;
  partial += ".partial";
#ifdef _WIN32
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) refuse("cannot write " + target);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
#else
  int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) refuse("cannot write " + target + ": " + std::strerror(errno));
  write_fd(fd, bytes.data(), bytes.size());
  ::close(fd);
#endif
  replace_file(partial, path, target);
}

// What UxPlay reads at start: the file $UXPLAYRC names.
std::string config_copy() {
  const std::string named = environment_value("UXPLAYRC").value_or("");
  std::string copy = named + "\n";
  std::error_code error;
  auto status = named.empty() ? std::filesystem::file_status{} : std::filesystem::symlink_status(path_of(named), error);
  if (named.empty() || error || !std::filesystem::exists(status)) return copy + "none\n";
  char bits[8];
  std::snprintf(bits, sizeof bits, "%o", static_cast<unsigned>(status.permissions()) & 07777);
  return copy + bits + "\n" + read_whole(path_of(named)).value_or("");
}

// ---- the command line -------------------------------------------------------------

// The tcpclientsink port in the pipeline that follows the first of
// `options` among the arguments; nullopt without one.
std::optional<unsigned> sink_port(const std::vector<std::string>& args, std::initializer_list<const char*> options) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    bool named = false;
    for (const char* option : options) named = named || args[i] == option;
    if (!named) continue;
    const std::string& pipeline = args[i + 1];
    const auto sink = pipeline.find("tcpclientsink");
    if (sink == std::string::npos) return std::nullopt;
    for (auto at = pipeline.rfind(" port="); at != std::string::npos && at > sink;
         at = at == 0 ? std::string::npos : pipeline.rfind(" port=", at - 1)) {
      const char* digits = pipeline.c_str() + at + 6;
      if (*digits >= '0' && *digits <= '9') return static_cast<unsigned>(std::strtoul(digits, nullptr, 10));
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Releases before 1.73 know neither -vrtp nor -artp.
bool older_than_1_73(const std::string& version) {
  char* end = nullptr;
  long major = std::strtol(version.c_str(), &end, 10);
  if (end == version.c_str() || *end != '.') return false;
  const char* rest = end + 1;
  long minor = std::strtol(rest, &end, 10);
  if (end == rest) return false;
  return major <= 1 && minor < 73;
}

// ---- video from a capture -----------------------------------------------------------

// The capture cut into access units: whole records, each unit ending at a
// packet with the marker bit; packets after the last marker are one more.
std::vector<std::string> access_units(const std::string& file) {
  auto bytes = read_whole(path_of(file));
  if (!bytes) refuse(file + ": cannot be read");
  std::vector<std::string> units;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < bytes->size()) {
    if (bytes->size() - at < 2) refuse(file + ": ends inside a record length at byte " + std::to_string(at));
    const std::size_t end =
        at + 2 + ((static_cast<unsigned char>((*bytes)[at]) << 8) | static_cast<unsigned char>((*bytes)[at + 1]));
    if (end > bytes->size()) refuse(file + ": the record at byte " + std::to_string(at) + " is cut short");
    if (end - at < 2 + 12) refuse(file + ": the record at byte " + std::to_string(at) + " is too short for RTP");
    if (static_cast<unsigned char>((*bytes)[at + 3]) & 0x80) {
      units.push_back(bytes->substr(start, end - start));
      start = end;
    }
    at = end;
  }
  if (start < bytes->size()) units.push_back(bytes->substr(start));
  return units;
}

bool send_all(SocketHandle socket, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    int count = ::send(socket, bytes.data() + sent, static_cast<int>(bytes.size() - sent), kSendFlags);
    if (count <= 0) return false;
    sent += static_cast<std::size_t>(count);
  }
  return true;
}

// One connection: each unit at its own time from the start (a late write
// does not push back the ones after it), then the hold. A failure ends the
// connection with a line on standard error, as gst-launch's would.
void send_capture(unsigned port, const std::vector<std::string>& units, long long fps, double hold) {
  const std::string where = "127.0.0.1:" + std::to_string(port);
  SocketHandle socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == kNoSocket) refuse("no socket: " + socket_error());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    write_err("standin uxplay: " + where + ": " + socket_error() + "\n");
    close_socket(socket);
    return;
  }
  int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  const auto interval = std::chrono::duration<double>(1.0 / static_cast<double>(fps));
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::this_thread::sleep_until(
        started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(static_cast<double>(i) * interval));
    if (!send_all(socket, units[i])) {
      write_err("standin uxplay: " + where + ": " + socket_error() + "\n");
      close_socket(socket);
      return;
    }
  }
  if (hold < 0) {
    // Open until the stand-in ends, or until the receiver ends it: a failure.
    char buffer[4096];
    while (::recv(socket, buffer, static_cast<int>(sizeof buffer), 0) > 0) {
    }
    write_err("standin uxplay: " + where + ": closed by the receiver\n");
  } else {
    sleep_seconds(hold);
    ::shutdown(socket, kShutWrite);
  }
  close_socket(socket);
}

// ---- the run ----------------------------------------------------------------------

[[noreturn]] void run(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == kHelperArgument) wait_forever();
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-n") g_advertised_name = args[i + 1];
  }

  const std::string version = setting("VERSION").value_or("1.73");
  std::string held_stdout = unescape(raw_setting("STDOUT").value_or(""));
  bool stdout_held = !held_stdout.empty();
#ifndef _WIN32
  const bool ignore_term = flag("IGNORE_TERM");
  g_held_stdout = held_stdout;
  g_stdout_held.store(stdout_held);
  g_term_file = setting("TERM_FILE").value_or("");
  ::signal(SIGTERM, ignore_term ? SIG_IGN : on_term);
  auto flush_stdout = [] { write_held_stdout(); };
  // From here on SIGTERM kills outright, as it does a process that has
  // nothing left to do on its way out.
  auto term_kills = [ignore_term] {
    if (!ignore_term) ::signal(SIGTERM, SIG_DFL);
  };
#else
  for (const char* posix_only : {"IGNORE_TERM", "TERM_FILE", "SIGNAL", "STREAM", "REPLAY", "SOUND"})
    if (setting(posix_only)) refuse(std::string(kPrefix) + posix_only + " is for Linux only");
  auto flush_stdout = [&] {
    if (stdout_held) write_out(held_stdout);
    stdout_held = false;
  };
  auto term_kills = [] {};
#endif

  if (!args.empty() && args[0] == "-v") {
    if (flag("PROBE_HANG")) {
      term_kills();
      wait_forever();
    }
    if (auto delay = seconds("PROBE_DELAY")) sleep_seconds(*delay);
    if (auto text = raw_setting("VERSION_TEXT"))
      write_out(unescape(*text));
    else
      write_out("UxPlay version " + version + "; for help, use option \"-h\"\n");
    end_process(0);
  }

  if (older_than_1_73(version)) {
    for (const auto& arg : args) {
      if (arg == "-vrtp" || arg == "-artp") {
        write_out("unknown option " + arg + ", stopping\n");
        end_process(1);
      }
    }
  }

  if (auto file = setting("ARGS_FILE")) {
    std::string all;
    for (const auto& arg : args) all += arg + "\n";
    write_whole(*file, all);
  }
  if (auto file = setting("COMMAND_LINE_FILE")) write_whole(*file, command_line());
  if (auto file = setting("CONFIG_COPY")) write_whole(*file, config_copy());
  if (auto file = setting("PID_FILE")) write_whole(*file, process_id() + "\n");

  if (auto file = setting("CRASH_FILE")) {
    std::thread([path = path_of(*file)] {
      std::error_code error;
      while (!std::filesystem::exists(path, error)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::filesystem::remove(path, error);
      crash();
    }).detach();
  }

  if (flag("EMPTY_WRITE")) write_out("");
  if (auto name = setting("REPORT")) {
    auto value = environment_value(*name);
    write_out("env " + *name + (value ? "=" + *value : " unset") + "\n" + "stdin " +
              (stdin_at_end() ? "at end" : "not at end") + "\n" + platform_report());
  }
  if (flag("HELPER")) write_out("helper " + start_helper() + "\n");
  if (stdout_at_once()) flush_stdout();
  if (auto text = setting("STDERR")) write_err(unescape(*text));

  if (auto after = seconds("PHONE_LOST")) {
    write_out("Initialized server socket(s)\n");
    std::thread([time = *after] {
      sleep_seconds(time);
      write_out(
          "***ERROR lost connection with client (network problem?)\n"
          "   Client no-response limit of 5 timeouts (15 seconds) reached:\n"
          "reset_video 0\n");
    }).detach();
  }

  const long long fps = whole_number("FPS", 30);
  if (fps <= 0) refuse(std::string(kPrefix) + "FPS must be above 0");
  const std::string mtu = std::to_string(whole_number("MTU", 60000));

#ifndef _WIN32
  if (auto buffers = setting("SOUND")) {
    const long long count = whole_number("SOUND", 0);
    auto port = sink_port(args, {"-artp"});
    if (!port) refuse("no port in the -artp argument");
    start_gst({"audiotestsrc", "is-live=true", "num-buffers=" + std::to_string(count), "!",
               "audio/x-raw,format=S16BE,rate=44100,channels=2", "!", "rtpL16pay", "pt=96", "!", "rtpstreampay", "!",
               "tcpclientsink", "host=127.0.0.1", "port=" + std::to_string(*port), "sync=false"});
  }
#endif

  const auto capture = setting("RTP_REPLAY");
  const auto replay = setting("REPLAY");
  const auto stream = setting("STREAM");
  if (capture || replay || stream) {
    auto port = sink_port(args, {"-vrtp", "-vd"});
    if (!port) refuse("no port in the -vrtp or -vd argument");
    const long long rounds = whole_number("ROUNDS", 1);
    const double pause = seconds("PAUSE").value_or(1);
    std::vector<std::string> units;
    if (capture) {
      units = access_units(*capture);
      start_sockets();
    }
    const double hold = seconds("RTP_HOLD").value_or(1);
#ifndef _WIN32
    const std::string sink_tail[] = {
        "!", "rtpstreampay", "!", "tcpclientsink", "host=127.0.0.1", "port=" + std::to_string(*port)};
    std::vector<std::string> pipeline;
    if (replay && !capture) {
      const std::string caps = "video/x-h264,stream-format=byte-stream,framerate=" + std::to_string(fps) + "/1";
      if (flag("REPLAY_LOOP"))
        pipeline = {"multifilesrc", "location=" + *replay, "loop=true", "caps=" + caps};
      else
        pipeline = {"filesrc", "location=" + *replay, "!", caps};
      pipeline.insert(pipeline.end(), {"!", "h264parse", "!", "rtph264pay", "config-interval=-1", "mtu=" + mtu});
      pipeline.insert(pipeline.end(), std::begin(sink_tail), std::end(sink_tail));
      pipeline.push_back("sync=true");
    } else if (!capture) {
      pipeline = vistrel::host::testing::test_pattern_rtp(whole_number("STREAM", 0), whole_number("WIDTH", 320),
                                                    whole_number("HEIGHT", 240), fps, mtu);
      pipeline.insert(pipeline.end(), std::begin(sink_tail), std::end(sink_tail));
      pipeline.push_back("sync=false");
    }
#endif
    for (long long round = 0; round < rounds; ++round) {
      if (round > 0) sleep_seconds(pause);
      if (capture) {
        send_capture(*port, units, fps, hold);
        continue;
      }
#ifndef _WIN32
      const pid_t sender = start_gst(pipeline);
      g_sender.store(sender);
      wait_for(sender);
      g_sender.store(0);
#endif
    }
  }

  if (auto time = seconds("SLEEP"); time && *time >= 0) {
    sleep_seconds(*time);
  } else {
#ifndef _WIN32
    // Something is still to be done when SIGTERM ends the process, or not.
    if (!g_stdout_held.load() && g_term_file.empty()) term_kills();
#endif
    wait_forever();
  }

  term_kills();
  flush_stdout();
#ifndef _WIN32
  if (auto name = setting("SIGNAL")) {
    auto number = signal_number(*name);
    if (!number) refuse(std::string(kPrefix) + "SIGNAL names no signal: \"" + *name + "\"");
    die_by(*number);
  }
#endif
  end_process(static_cast<unsigned>(whole_number("EXIT", 0)));
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8(argv[i]));
  run(args);
}
#else
int main(int argc, char** argv) { run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
