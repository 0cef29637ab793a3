/*
 * Pins Windows conventions as plain text functions, so none of the checks calls Windows itself.
 * Two pairs must undo each other: build_windows_command_line with parse_windows_command_line, and
 * join_windows_path_list with split_windows_path_list; a change to one side has to be matched on
 * the other. The remaining tests cover path joining and display, the POSIX path list, the wording
 * of exit codes and system errors, and the location and installation of Bonjour.
 */
#include "core/windows_rules.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vistrel::core {
namespace {

using Strings = std::vector<std::string>;

TEST(WindowsJoin, AddsABackslashOnlyWhenTheBaseNeedsOne) {
  struct Case {
    std::string base, component, joined;
  };
  // Both slash and backslash count as an existing separator. An empty base adds nothing, so the
  // component stays relative, while an empty component still leaves a closing backslash on the
  // base.
  const std::vector<Case> cases = {
      {"C:\\Program Files", "UxPlay", "C:\\Program Files\\UxPlay"},
      {"C:\\", "uxplay.exe", "C:\\uxplay.exe"},
      {"C:/tools/", "uxplay.exe", "C:/tools/uxplay.exe"},
      {"", "uxplay.exe", "uxplay.exe"},
      {"bin", "", "bin\\"},
      {"\\\\?\\C:\\x", "y", "\\\\?\\C:\\x\\y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.component);
    EXPECT_EQ(windows_join(c.base, c.component), c.joined);
  }
}

TEST(DisplayPath, DropsTheExtendedLengthPrefix) {
  struct Case {
    std::string path, shown;
  };
  // The prefix has two forms: before a drive it is simply removed, and the UNC form turns back
  // into two leading backslashes. It counts only at the very start, and the similar device prefix
  // with a dot is left alone.
  const std::vector<Case> cases = {
      {"\\\\?\\C:\\Program Files\\uxplay.exe", "C:\\Program Files\\uxplay.exe"},
      {"\\\\?\\UNC\\server\\share\\uxplay.exe", "\\\\server\\share\\uxplay.exe"},
      {"C:\\plain", "C:\\plain"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\.\\pipe\\x", "\\\\.\\pipe\\x"},
      {"x\\\\?\\y", "x\\\\?\\y"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(display_path(c.path), c.shown);
  }
}

TEST(QuoteWindowsArgument, QuotesOnlyWhenNeededAndEscapesBackslashesOnlyBeforeQuotes) {
  struct Case {
    std::string argument, quoted;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"C:\\dir\\", "C:\\dir\\"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      {"a\nb", "\"a\nb\""},
      {"a\vb", "\"a\vb\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"a\\b c", "\"a\\b c\""},
      {"a b\\", "\"a b\\\\\""},
      {"a b\\\\", "\"a b\\\\\\\\\""},
      {"\"", "\"\\\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(quote_windows_argument(c.argument), c.quoted);
  }
}

TEST(BuildWindowsCommandLine, QuotesTheProgramAndEachArgumentAsNeeded) {
  EXPECT_EQ(build_windows_command_line("C:\\Program Files\\UxPlay\\uxplay.exe",
                                       {"-n", "Living Room", "-nh"}),
            "\"C:\\Program Files\\UxPlay\\uxplay.exe\" -n \"Living Room\" -nh");
  // The program is quoted even without a space in it, unlike the arguments. Its name is parsed by
  // other rules, in which a backslash does not escape a quote.
  EXPECT_EQ(build_windows_command_line("uxplay.exe", {}), "\"uxplay.exe\"");
  EXPECT_EQ(build_windows_command_line("C:\\bin\\uxplay.exe", {""}),
            "\"C:\\bin\\uxplay.exe\" \"\"");
}

TEST(ParseWindowsCommandLine, FollowsTheMsvcRuntimeRules) {
  struct Case {
    std::string line;
    Strings argv;
  };
  // An even run of backslashes before a quote is halved and the quote toggles quoting; an odd run
  // is halved and the quote is literal. So three give a\"b, and four give two backslashes and open
  // a quoted part. Inside quotes a doubled quote yields one quote and quoting goes on, which is
  // why a"b"" c d stays one argument. The program name exists even for an empty line, and a
  // leading space makes it empty.
  const std::vector<Case> cases = {
      {"", {""}},
      {"prog", {"prog"}},
      {"prog   a\t b  ", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\x.exe\" a", {"C:\\Program Files\\x.exe", "a"}},
      // argv[0] has no escapes: a backslash before a quote stays, the quote toggles.
      {"C:\\dir\\\"x y\"\\p.exe z", {"C:\\dir\\x y\\p.exe", "z"}},
      {" leading", {"", "leading"}},
      // Examples from Microsoft's description of the rules.
      {"p \"abc\" d e", {"p", "abc", "d", "e"}},
      {"p a\\\\b d\"e f\"g h", {"p", "a\\\\b", "de fg", "h"}},
      {"p a\\\\\\\"b c d", {"p", "a\\\"b", "c", "d"}},
      {"p a\\\\\\\\\"b c\" d e", {"p", "a\\\\b c", "d", "e"}},
      {"p a\"b\"\" c d", {"p", "ab\" c d"}},
      // Empty quoted arguments and unterminated quotes.
      {"p \"\" \"\"", {"p", "", ""}},
      {"p \"a b", {"p", "a b"}},
      {"p a\\", {"p", "a\\"}},
      {"p \"\"\"\"", {"p", "\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_windows_command_line(c.line), c.argv);
  }
}

TEST(ParseWindowsCommandLine, ReadsBackWhatBuildWindowsCommandLineWrote) {
  // None of the program names holds a quote: the program's part of the line has no escape for one,
  // and Windows file names cannot contain it.
  const std::vector<std::string> programs = {
      "uxplay.exe",
      "C:\\Program Files\\UxPlay\\uxplay.exe",
      "\\\\?\\C:\\Very Long\\uxplay.exe",
  };
  // The lists collect what breaks quoting: empty arguments, quotes at either end, backslash runs
  // before a quote or at the end, and white space other than a plain space.
  const std::vector<Strings> argument_lists = {
      {},
      {""},
      {"", "", ""},
      {"-n", "Living Room TV", "-nh"},
      {"say \"hi\"", "\"", "\"\"", "a\"b\"c"},
      {"C:\\dir\\", "C:\\dir with space\\", "\\", "\\\\", "a\\\\\\"},
      {"\\\"", "\\\\\"", "x\\\"y z"},
      {"tab\there", "new\nline", "vertical\vtab", " lead", "trail "},
      {"config-interval=-1 mtu=60000 ! rtpstreampay ! tcpclientsink host=127.0.0.1 port=5000"},
      {"K\xC3\xBC\x63he \xE6\x97\xA5\xE6\x9C\xAC"},
  };
  for (const auto& program : programs) {
    for (const auto& args : argument_lists) {
      const std::string line = build_windows_command_line(program, args);
      SCOPED_TRACE(line);
      // Parsing returns the program as element 0, so it has to lead the expected list.
      Strings expected = {program};
      expected.insert(expected.end(), args.begin(), args.end());
      EXPECT_EQ(parse_windows_command_line(line), expected);
    }
  }
}

TEST(SplitWindowsPathList, SplitsAtUnquotedSemicolonsAndKeepsEmptyEntries) {
  struct Case {
    std::string list;
    Strings entries;
  };
  // Quotes switch the meaning of semicolons on and off anywhere in an entry and are themselves
  // removed; an unclosed one lasts to the end. A backslash does not escape them, so C:\"Program
  // Files"\x gives C:\Program Files\x. Empty entries are kept, and so an empty list is one empty
  // entry.
  const std::vector<Case> cases = {
      {"", {""}},
      {"C:\\a", {"C:\\a"}},
      {"C:\\a;C:\\b", {"C:\\a", "C:\\b"}},
      {"a;;b;", {"a", "", "b", ""}},
      {";", {"", ""}},
      {"\"C:\\x;y\";D:\\z", {"C:\\x;y", "D:\\z"}},
      {"C:\\\"Program Files\"\\x;y", {"C:\\Program Files\\x", "y"}},
      {"\"\";a", {"", "a"}},
      {"\"a;b", {"a;b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(split_windows_path_list(c.list), c.entries);
  }
}

TEST(JoinWindowsPathList, QuotesEntriesWithSemicolonsAndRoundTrips) {
  struct Case {
    Strings entries;
    std::string list;
  };
  // Only a semicolon calls for quotes; a space does not, as it separates nothing here.
  const std::vector<Case> cases = {
      {{"C:\\a"}, "C:\\a"},
      {{"C:\\a", "C:\\Program Files\\b"}, "C:\\a;C:\\Program Files\\b"},
      {{"a", "b;c", ""}, "a;\"b;c\";"},
      {{"", ""}, ";"},
      {{";"}, "\";\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(join_windows_path_list(c.entries), c.list);
    // The way back holds for these entries, none of which contains a quote; splitting would remove
    // one.
    EXPECT_EQ(split_windows_path_list(join_windows_path_list(c.entries)), c.entries);
  }
}

TEST(SplitPosixPathList, SplitsAtEveryColonAndKeepsEmptyEntries) {
  struct Case {
    std::string list;
    Strings entries;
  };
  // Quotes mean nothing in this list, unlike in the Windows one: a colon between them still
  // splits, and the quotes stay in the entries.
  const std::vector<Case> cases = {
      {"", {""}},
      {"/usr/bin", {"/usr/bin"}},
      {"/usr/local/bin:/usr/bin:/bin", {"/usr/local/bin", "/usr/bin", "/bin"}},
      {":/bin:", {"", "/bin", ""}},
      {"a::b", {"a", "", "b"}},
      {"\"/x:y\"", {"\"/x", "y\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(split_posix_path_list(c.list), c.entries);
  }
}

TEST(ExitStatusText, WritesNonNegativeCodesInDecimalAndNegativeOnesAsHex) {
  struct Case {
    std::int32_t code;
    std::string text;
  };
  // Negative codes are shown as their 32-bit pattern, the form in which Windows status values are
  // usually written. 3221225477 does not fit a signed 32-bit number; the cast keeps its bits, and
  // the text reads 0xc0000005.
  const std::vector<Case> cases = {
      {0, "exit code: 0"},
      {1, "exit code: 1"},
      {255, "exit code: 255"},
      {std::numeric_limits<std::int32_t>::max(), "exit code: 2147483647"},
      {-1, "exit code: 0xffffffff"},
      {static_cast<std::int32_t>(3221225477u), "exit code: 0xc0000005"},
      {static_cast<std::int32_t>(0xC000013Au), "exit code: 0xc000013a"},
      {std::numeric_limits<std::int32_t>::min(), "exit code: 0x80000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(exit_status_text(c.code), c.text);
  }
}

TEST(ExceptionExitCode, IsAnNtstatusErrorOtherThanCtrlC) {
  struct Case {
    std::uint32_t code;
    bool exception;
  };
  // The accepted range runs from 0xC0000000 to 0xCFFFFFFF, tested on both sides of each border,
  // with the Ctrl+C status 0xC000013A taken out. A program that returns -1 ends with 0xFFFFFFFF,
  // which lies above the range and is not an exception.
  const std::vector<Case> cases = {
      {0xC0000005, true},  {0xC0000000, true},  {0xCFFFFFFF, true},  {0xC000013A, false},
      {0xBFFFFFFF, false}, {0xD0000000, false}, {0xFFFFFFFF, false}, {0x80000003, false},
      {0, false},          {1, false},          {3, false},          {0x7FFFFFFF, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The table is unsigned so that codes can be written in hex; the cast hands over the same bits
    // as the signed exit code the function takes.
    EXPECT_EQ(is_exception_exit_code(static_cast<std::int32_t>(c.code)), c.exception);
  }
}

TEST(BonjourLibraryPath, LivesInSystem32UnderTheSystemRoot) {
  struct Case {
    std::optional<std::string> system_root;
    std::string path;
  };
  // An unset root falls back to C:\Windows. A root with or without a closing backslash must give
  // the same path, with no doubled separator.
  const std::vector<Case> cases = {
      {std::nullopt, "C:\\Windows\\System32\\dnssd.dll"},
      {"D:\\Win\\", "D:\\Win\\System32\\dnssd.dll"},
      {"D:\\Win", "D:\\Win\\System32\\dnssd.dll"},
      {"", "System32\\dnssd.dll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.system_root.value_or("(unset)"));
    const auto root =
        c.system_root ? std::optional<std::string_view>(*c.system_root) : std::nullopt;
    EXPECT_EQ(bonjour_library_path(root), c.path);
  }
}

TEST(WingetInstallArguments, InstallBonjourWithoutAnyPrompt) {
  // -e asks winget for an exact match of the id, so a similarly named package is not picked. The
  // two agreement switches answer questions that would otherwise wait for a user.
  EXPECT_EQ(winget_install_arguments(),
            (Strings{"install", "--id", "Apple.Bonjour", "-e", "--silent",
                     "--accept-package-agreements", "--accept-source-agreements",
                     "--disable-interactivity"}));
}

TEST(OsErrorText, AppendsTheCodeToTheDescription) {
  // The description is taken as it comes, with or without a full stop, and the code is printed as
  // a signed number. An empty description leaves the space in front of the bracket.
  EXPECT_EQ(os_error_text("Access is denied.", 5), "Access is denied. (os error 5)");
  EXPECT_EQ(os_error_text("No such file or directory", 2),
            "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text("", -1), " (os error -1)");
}

}  // namespace
}  // namespace vistrel::core
