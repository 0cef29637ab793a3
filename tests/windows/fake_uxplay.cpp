// Stands in for uxplay.exe in the Windows tests. Driven by environment
// variables, which the host passes on to UxPlay together with its own:
//   FAKE_UXPLAY_ARGS_FILE          write argv[1..] as the C runtime parsed
//                                  them, UTF-8, each followed by a NUL byte
//   FAKE_UXPLAY_COMMAND_LINE_FILE  write the raw command line, UTF-8
//   FAKE_UXPLAY_EMPTY_WRITE        1: first write zero bytes to standard output
//   FAKE_UXPLAY_STDOUT             bytes for standard output (escapes: \n \r
//   FAKE_UXPLAY_STDERR             \t \\ \xHH), written in one piece each
//   FAKE_UXPLAY_REPORT             1: print "env NAME=value" for
//                                  FAKE_UXPLAY_ENV_NAME, whether standard
//                                  input is at its end, and the console window
//   FAKE_UXPLAY_SLEEP_MS           wait this long before exiting; "forever"
//   FAKE_UXPLAY_EXIT               exit code (decimal or 0x hex), given to
//                                  ExitProcess as is, so 0xC0000005 too
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>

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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring value;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);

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
  if (env(L"FAKE_UXPLAY_STDOUT", value)) write_to(out, unescape(utf8(value.c_str())));
  if (env(L"FAKE_UXPLAY_STDERR", value)) write_to(err, unescape(utf8(value.c_str())));
  if (env(L"FAKE_UXPLAY_SLEEP_MS", value)) {
    Sleep(value == L"forever" ? INFINITE : static_cast<DWORD>(std::wcstoul(value.c_str(), nullptr, 10)));
  }
  UINT code = 0;
  if (env(L"FAKE_UXPLAY_EXIT", value)) code = static_cast<UINT>(std::wcstoul(value.c_str(), nullptr, 0));
  ExitProcess(code);
}
