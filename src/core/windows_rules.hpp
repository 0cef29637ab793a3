// Windows conventions as pure functions: paths, command lines, PATH lists,
// exit codes and the Bonjour installation. Also tested on Linux.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel::core {

// base + "\" + component; no separator is added when `base` is empty or
// already ends in '\' or '/'.
std::string windows_join(std::string_view base, std::string_view component);

// The path as a user expects to read it: without an extended-length prefix
// ("\\?\C:\x" -> "C:\x", "\\?\UNC\server\share" -> "\\server\share").
std::string display_path(std::string_view path);

// One argument quoted so that the MSVC runtime and CommandLineToArgvW read it
// back unchanged. Left bare unless empty or containing space, tab, LF, VT or '"'.
std::string quote_windows_argument(std::string_view argument);

// The lpCommandLine for CreateProcess. The program is always enclosed in
// double quotes without escaping: the runtime reads argv[0] without escapes,
// and Windows paths cannot contain '"'.
std::string build_windows_command_line(std::string_view program,
                                       const std::vector<std::string>& args);

// argv as the MSVC runtime (2008 and later) builds it from a command line,
// argv[0] included by its own rules. Always has at least argv[0].
std::vector<std::string> parse_windows_command_line(std::string_view command_line);

// PATH entries split at ';'. A double-quoted part may contain ';'; the quotes
// are removed. Empty entries are kept as "" (n separators give n + 1
// entries); callers skip them, since joining "" with a file name would give a
// relative path.
std::vector<std::string> split_windows_path_list(std::string_view list);

// Inverse of split_windows_path_list: entries joined by ';', an entry
// containing ';' enclosed in double quotes.
std::string join_windows_path_list(const std::vector<std::string>& entries);

// POSIX PATH entries split at ':'. An empty entry means the current
// directory; it is kept as "" and left to the caller.
std::vector<std::string> split_posix_path_list(std::string_view list);

// "exit code: 1"; negative codes are shown as their unsigned 32-bit value in
// hex, as NTSTATUS values are written ("exit code: 0xc0000005").
std::string exit_status_text(std::int32_t code);

// Whether an exit code is an NTSTATUS error (0xC0000000 to 0xCFFFFFFF), the
// code Windows gives a process that an unhandled exception ended (0xc0000005
// for an access violation). Ctrl+C's end (0xc000013a) is a request, not one
// of them; exit(-1) gives 0xffffffff, which is not either.
bool is_exception_exit_code(std::int32_t code);

// Where the Bonjour service installs dnssd.dll, under %SystemRoot% (or
// C:\Windows when that is unset).
std::string bonjour_library_path(std::optional<std::string_view> system_root);

// Arguments for winget that install Bonjour without any prompt.
const std::vector<std::string>& winget_install_arguments();

// description + " (os error N)".
std::string os_error_text(std::string_view description, int code);

}  // namespace vistrel::core
