// Stands in for uxplay.exe in the Windows tests. Driven by environment
// variables, which the host passes on to UxPlay together with its own:
// Like the real one, it answers -v with its version line and exits at once:
//   FAKE_UXPLAY_VERSION            the release it claims (default 1.73)
//   FAKE_UXPLAY_ARGS_FILE          write argv[1..] as the C runtime parsed
//                                  them, UTF-8, each followed by a NUL byte
//   FAKE_UXPLAY_COMMAND_LINE_FILE  write the raw command line, UTF-8
//   FAKE_UXPLAY_EMPTY_WRITE        1: first write zero bytes to standard output
//   FAKE_UXPLAY_STDOUT             bytes for standard output (escapes: \n \r
//   FAKE_UXPLAY_STDERR             \t \\ \xHH), written in one piece each
//   FAKE_UXPLAY_REPORT             1: print "env NAME=value" for
//                                  FAKE_UXPLAY_ENV_NAME, whether standard
//                                  input is at its end, and the console window
//   FAKE_UXPLAY_REPLAY_RTP         a file of RTP packets framed as RFC 4571
//                                  (2-byte big-endian length, then the
//                                  packet), sent to the port of the -vrtp
//                                  argument's tcpclientsink, paced by the
//                                  packets' 90 kHz timestamps
//   FAKE_UXPLAY_ROUNDS             connections to make one after another
//                                  with that file (default 1)
//   FAKE_UXPLAY_PAUSE_MS           wait between those connections (default 1000)
//   FAKE_UXPLAY_HELPER             1: start a helper process of its own that
//                                  runs until ended (as GStreamer starts its
//                                  plugin scanner), and print "helper <pid>"
//   FAKE_UXPLAY_SLEEP_MS           wait this long before exiting; "forever"
//   FAKE_UXPLAY_EXIT               exit code (decimal or 0x hex), given to
//                                  ExitProcess as is, so 0xC0000005 too
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string utf8(const wchar_t* text) {
  int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string out(static_cast<std::size_t>(length - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
  return out;
}

bool env(const wchar_t* name, std::wstring& value) {
  wchar_t buffer[32768];
  SetLastError(0);
  DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
  value.assign(buffer, length);
  return true;
}

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    char next = text[++i];
    if (next == 'n') out.push_back('\n');
    else if (next == 'r') out.push_back('\r');
    else if (next == 't') out.push_back('\t');
    else if (next == 'x' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16)));
      i += 2;
    } else out.push_back(next);
  }
  return out;
}

void write_to(HANDLE handle, const std::string& bytes) {
  DWORD written = 0;
  WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void write_file(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) ExitProcess(90);
  write_to(file, bytes);
  CloseHandle(file);
}

std::string read_whole_file(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) ExitProcess(91);
  std::string data;
  char buffer[65536];
  DWORD count = 0;
  while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count > 0) data.append(buffer, count);
  CloseHandle(file);
  return data;
}

// Starts this program again with nothing to do but wait, as a helper that
// lives as long as nobody ends it; returns its process id, or 0.
DWORD start_helper() {
  wchar_t self[MAX_PATH];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return 0;
  SetEnvironmentVariableW(L"FAKE_UXPLAY_HELPER", nullptr);
  SetEnvironmentVariableW(L"FAKE_UXPLAY_STDOUT", nullptr);
  SetEnvironmentVariableW(L"FAKE_UXPLAY_SLEEP_MS", L"forever");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring command_line = L"helper";
  if (!CreateProcessW(self, command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &process))
    return 0;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return process.dwProcessId;
}

// The port of "tcpclientsink ... port=N" in the argument after -vrtp; 0 if none.
unsigned video_port(int argc, wchar_t** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::wstring(argv[i]) != L"-vrtp") continue;
    std::wstring pipeline = argv[i + 1];
    auto sink = pipeline.find(L"tcpclientsink");
    if (sink == std::wstring::npos) return 0;
    auto port = pipeline.find(L" port=", sink);
    if (port == std::wstring::npos) return 0;
    return static_cast<unsigned>(std::wcstoul(pipeline.c_str() + port + 6, nullptr, 10));
  }
  return 0;
}

bool send_all(SOCKET socket, const char* data, std::size_t size) {
  while (size > 0) {
    int sent = send(socket, data, static_cast<int>(size), 0);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// One connection: every framed packet of `capture`, each frame (a change of
// RTP timestamp) sent at its time.
void replay(unsigned port, const std::string& capture) {
  SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) ExitProcess(92);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    write_to(GetStdHandle(STD_ERROR_HANDLE), "fake uxplay: could not connect to the video port\n");
    ExitProcess(93);
  }
  auto start = std::chrono::steady_clock::now();
  bool first = true;
  std::uint32_t first_timestamp = 0;
  std::size_t at = 0;
  while (at + 2 <= capture.size()) {
    std::size_t length = (static_cast<unsigned char>(capture[at]) << 8) | static_cast<unsigned char>(capture[at + 1]);
    if (at + 2 + length > capture.size() || length < 12) break;
    const auto* packet = reinterpret_cast<const unsigned char*>(capture.data() + at + 2);
    std::uint32_t timestamp = (std::uint32_t(packet[4]) << 24) | (std::uint32_t(packet[5]) << 16) |
                              (std::uint32_t(packet[6]) << 8) | std::uint32_t(packet[7]);
    if (first) {
      first = false;
      first_timestamp = timestamp;
    }
    auto due = start + std::chrono::microseconds(
                           static_cast<std::int64_t>(static_cast<std::uint32_t>(timestamp - first_timestamp)) * 1000 / 90);
    std::this_thread::sleep_until(due);
    if (!send_all(socket, capture.data() + at, length + 2)) break;
    at += 2 + length;
  }
  shutdown(socket, SD_SEND);
  closesocket(socket);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring value;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);

  if (argc == 2 && std::wstring(argv[1]) == L"-v") {
    std::string version = env(L"FAKE_UXPLAY_VERSION", value) ? utf8(value.c_str()) : "1.73";
    write_to(out, "UxPlay version " + version + "; for help, use option \"-h\"\n");
    return 0;
  }

  if (env(L"FAKE_UXPLAY_ARGS_FILE", value)) {
    std::string all;
    for (int i = 1; i < argc; ++i) {
      all += utf8(argv[i]);
      all.push_back('\0');
    }
    write_file(value, all);
  }
  if (env(L"FAKE_UXPLAY_COMMAND_LINE_FILE", value)) write_file(value, utf8(GetCommandLineW()));
  if (env(L"FAKE_UXPLAY_EMPTY_WRITE", value) && value == L"1") write_to(out, "");
  if (env(L"FAKE_UXPLAY_REPORT", value) && value == L"1") {
    std::wstring name;
    std::string report;
    if (env(L"FAKE_UXPLAY_ENV_NAME", name)) {
      std::wstring named;
      report += "env " + utf8(name.c_str()) + (env(name.c_str(), named) ? "=" + utf8(named.c_str()) : " unset") + "\n";
    }
    char byte = 0;
    DWORD count = 0;
    BOOL read = ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &count, nullptr);
    report += std::string("stdin ") + (read && count == 0 ? "at end" : "not at end") + "\n";
    report += std::string("console window ") + (GetConsoleWindow() == nullptr ? "none" : "shown") + "\n";
    write_to(out, report);
  }
  if (env(L"FAKE_UXPLAY_HELPER", value) && value == L"1") {
    std::wstring sleep;
    bool sleeps = env(L"FAKE_UXPLAY_SLEEP_MS", sleep);
    write_to(out, "helper " + std::to_string(start_helper()) + "\n");
    if (sleeps) SetEnvironmentVariableW(L"FAKE_UXPLAY_SLEEP_MS", sleep.c_str());
    else SetEnvironmentVariableW(L"FAKE_UXPLAY_SLEEP_MS", nullptr);
  }
  if (env(L"FAKE_UXPLAY_STDOUT", value)) write_to(out, unescape(utf8(value.c_str())));
  if (env(L"FAKE_UXPLAY_STDERR", value)) write_to(err, unescape(utf8(value.c_str())));
  if (env(L"FAKE_UXPLAY_REPLAY_RTP", value)) {
    std::string capture = read_whole_file(value);
    unsigned port = video_port(argc, argv);
    if (port == 0) {
      write_to(err, "fake uxplay: no port in the -vrtp argument\n");
      ExitProcess(2);
    }
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) ExitProcess(94);
    unsigned rounds = env(L"FAKE_UXPLAY_ROUNDS", value) ? std::wcstoul(value.c_str(), nullptr, 10) : 1;
    DWORD pause = env(L"FAKE_UXPLAY_PAUSE_MS", value) ? std::wcstoul(value.c_str(), nullptr, 10) : 1000;
    for (unsigned round = 0; round < rounds; ++round) {
      if (round > 0) Sleep(pause);
      replay(port, capture);
    }
  }
  if (env(L"FAKE_UXPLAY_SLEEP_MS", value)) {
    Sleep(value == L"forever" ? INFINITE : static_cast<DWORD>(std::wcstoul(value.c_str(), nullptr, 10)));
  }
  UINT code = 0;
  if (env(L"FAKE_UXPLAY_EXIT", value)) code = static_cast<UINT>(std::wcstoul(value.c_str(), nullptr, 0));
  ExitProcess(code);
}
