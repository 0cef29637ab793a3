/*
 * Converts between Windows text forms and plain strings, each result depending on the arguments
 * alone. Quoting and parsing are two halves of one scheme: the command line builder passes each
 * argument through the quoting function, and the parser undoes that backslash and quote encoding.
 * The PATH functions pair up in the same way, with double quotes shielding semicolons.
 */
#include "core/windows_rules.hpp"

#include <charconv>

namespace vistrel::core {

std::string windows_join(std::string_view base, std::string_view component) {
  std::string joined(base);
  if (!base.empty() && !base.ends_with('\\') && !base.ends_with('/')) joined.push_back('\\');
  joined.append(component);
  return joined;
}

std::string display_path(std::string_view path) {
  constexpr std::string_view kUnc = "\\\\?\\UNC\\";
  constexpr std::string_view kExtended = "\\\\?\\";
  // The UNC prefix must be tested first because it begins with the shorter one; otherwise
  // "\\?\UNC\server\share" would come out as "UNC\server\share".
  if (path.starts_with(kUnc)) return "\\\\" + std::string(path.substr(kUnc.size()));
  if (path.starts_with(kExtended)) return std::string(path.substr(kExtended.size()));
  return std::string(path);
}

std::string quote_windows_argument(std::string_view argument) {
  // A bare argument may keep its backslashes, even trailing ones as in C:\x\, because no quote
  // follows to give them a special meaning.
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Escape the pending backslashes and the quote itself.
      quoted.append(2 * backslashes + 1, '\\');
    } else {
      // Backslashes before an ordinary character are literal to the parser, so they are written
      // undoubled.
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  // Backslashes before the closing quote would escape it.
  quoted.append(2 * backslashes, '\\');
  quoted.push_back('"');
  return quoted;
}

std::string build_windows_command_line(std::string_view program,
                                       const std::vector<std::string>& args) {
  std::string line = "\"";
  line.append(program);
  line.push_back('"');
  for (const auto& arg : args) {
    line.push_back(' ');
    line.append(quote_windows_argument(arg));
  }
  return line;
}

std::vector<std::string> parse_windows_command_line(std::string_view command_line) {
  const std::size_t n = command_line.size();
  std::size_t i = 0;
  std::vector<std::string> argv;

  // argv[0]: quotes only toggle; backslashes are plain characters.
  std::string program;
  bool quoted = false;
  for (; i < n; ++i) {
    const char c = command_line[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      break;
    } else {
      program.push_back(c);
    }
  }
  argv.push_back(std::move(program));

  for (;;) {
    while (i < n && (command_line[i] == ' ' || command_line[i] == '\t')) ++i;
    if (i == n) break;
    // The argument is stored even if it stays empty, so "" on the command line yields an empty
    // entry instead of vanishing.
    std::string arg;
    quoted = false;
    for (;;) {
      std::size_t backslashes = 0;
      while (i < n && command_line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      bool copy = true;
      if (i < n && command_line[i] == '"') {
        // 2n backslashes + '"': n backslashes and a quote toggle;
        // 2n + 1 backslashes + '"': n backslashes and a literal '"'.
        if (backslashes % 2 == 0) {
          if (quoted && i + 1 < n && command_line[i + 1] == '"') {
            // Moves to the second quote, which the copy step below then appends.
            ++i;  // "" inside quotes is a literal '"', still quoted
          } else {
            copy = false;
            quoted = !quoted;
          }
        }
        // Three backslashes and a quote leave one backslash and a copied quote; two leave one
        // backslash and a toggle.
        backslashes /= 2;
      }
      arg.append(backslashes, '\\');
      // Tested after the backslashes are appended, so trailing ones are kept. The end of the text
      // also ends an argument whose quote was never closed.
      if (i == n || (!quoted && (command_line[i] == ' ' || command_line[i] == '\t'))) break;
      if (copy) arg.push_back(command_line[i]);
      ++i;
    }
    argv.push_back(std::move(arg));
  }
  return argv;
}

std::vector<std::string> split_windows_path_list(std::string_view list) {
  // Starting with one entry makes an empty list give one empty string, and "a;;b" give three
  // entries.
  std::vector<std::string> entries(1);
  bool quoted = false;
  for (const char c : list) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      entries.emplace_back();
    } else {
      entries.back().push_back(c);
    }
  }
  return entries;
}

std::string join_windows_path_list(const std::vector<std::string>& entries) {
  std::string list;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (k > 0) list.push_back(';');
    if (entries[k].find(';') != std::string::npos) {
      list += '"' + entries[k] + '"';
    } else {
      list += entries[k];
    }
  }
  return list;
}

std::vector<std::string> split_posix_path_list(std::string_view list) {
  std::vector<std::string> entries(1);
  for (const char c : list) {
    if (c == ':') {
      entries.emplace_back();
    } else {
      entries.back().push_back(c);
    }
  }
  return entries;
}

std::string exit_status_text(std::int32_t code) {
  if (code >= 0) return "exit code: " + std::to_string(code);
  // A 32-bit value needs at most eight hex digits, so the conversion fits. It writes no
  // terminator, hence the string is bounded by the end pointer.
  char hex[8];
  const auto end = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(code), 16).ptr;
  return "exit code: 0x" + std::string(hex, end);
}

bool is_exception_exit_code(std::int32_t code) {
  constexpr std::uint32_t kControlCExit = 0xC000013A;
  const auto status = static_cast<std::uint32_t>(code);
  // The shift works on the unsigned value; on a negative signed one it would copy the sign bit and
  // never equal 0xC.
  return (status >> 28) == 0xC && status != kControlCExit;
}

std::string bonjour_library_path(std::optional<std::string_view> system_root) {
  return windows_join(windows_join(system_root.value_or("C:\\Windows"), "System32"), "dnssd.dll");
}

const std::vector<std::string>& winget_install_arguments() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<std::string> arguments = {
      "install",
      "--id",
      "Apple.Bonjour",
      "-e",
      "--silent",
      "--accept-package-agreements",
      "--accept-source-agreements",
      "--disable-interactivity",
  };
  return arguments;
}

std::string os_error_text(std::string_view description, int code) {
  return std::string(description) + " (os error " + std::to_string(code) + ")";
}

}  // namespace vistrel::core
