/*
 * Pins the byte-level text handling, from chunks of raw output to finished log lines. LineSplitter
 * holds an unfinished line between feed calls and hands it out at finish, so chunk borders must
 * not show in the result. Its lines stay raw bytes with their terminator, which is the shape
 * log_line_from_raw takes as input before it decodes and trims. The decoding and trimming
 * functions are also tested alone, with boundary code points and broken sequences. Most tests are
 * tables whose rows are traced by label or input, so a failure names its row.
 */
#include "core/text_lines.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vistrel::core {
namespace {

// The UTF-8 form of U+FFFD, three bytes long, so text can grow when a single bad byte is replaced.
const std::string kFffd = "\xEF\xBF\xBD";

// Feeds `chunks` and then ends the stream; returns every line in order.
std::vector<std::string> split_all(const std::vector<std::string>& chunks) {
  // A new splitter for each call keeps a pending tail or a remembered CR from leaking into the
  // next row.
  LineSplitter splitter;
  std::vector<std::string> lines;
  for (const auto& chunk : chunks) splitter.feed(chunk, lines);
  // feed appends to the vector it is given, so the tail belongs after everything fed. finish gives
  // nullopt when nothing is pending, which is how an empty stream yields no lines instead of one
  // empty line.
  if (auto tail = splitter.finish()) lines.push_back(*tail);
  return lines;
}

TEST(LineSplitter, SplitsOnLineFeedAndCarriageReturnKeepingThemAndEmitsTheUnterminatedTail) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  // A CR ends its line and swallows one LF directly after it, even when that LF opens the next
  // chunk, so the splitter has to remember the CR between calls. In "a\r\r\n" the first CR ends
  // "a", the second ends an empty line and takes the LF with it, giving "a\r" and "\r".
  const std::vector<Case> cases = {
      {"nothing fed", {}, {}},
      {"empty chunks only", {"", ""}, {}},
      {"one line", {"abc\n"}, {"abc\n"}},
      {"CRLF ends one line, its CR kept", {"abc\r\n"}, {"abc\r"}},
      {"CRLF across chunks", {"abc\r", "\ndef\n"}, {"abc\r", "def\n"}},
      {"a lone CR ends a line (a redrawn line)", {"50%\r75%\r100%\n"}, {"50%\r", "75%\r", "100%\n"}},
      {"CR CR LF: an empty line between", {"a\r\r\n"}, {"a\r", "\r"}},
      {"empty lines", {"\n\n"}, {"\n", "\n"}},
      {"line split across chunks", {"ab", "c\nd", "e\n"}, {"abc\n", "de\n"}},
      {"LF alone in a chunk", {"x", "\n", "y"}, {"x\n", "y"}},
      {"final piece without LF", {"one\ntwo"}, {"one\n", "two"}},
      {"tail of a CR only is still a line", {"\r"}, {"\r"}},
      {"invalid bytes pass through untouched", {"\xFF\xC0\n\x80"}, {"\xFF\xC0\n", "\x80"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(split_all(c.chunks), c.lines);
  }
}

TEST(LineSplitter, DeliversALongLineFedInSmallChunksAsOneLine) {
  // 20001 bytes arrive as chunks of 8192, 8192 and 3617, because substr shortens the last one.
  const std::string line = std::string(20000, 'x') + "\n";
  LineSplitter splitter;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < line.size(); at += 8192) {
    splitter.feed(std::string_view(line).substr(at, 8192), lines);
    // The LF sits in the last chunk, so an earlier chunk that delivers anything has cut the line
    // at some buffer size.
    if (at + 8192 < line.size()) {
      EXPECT_TRUE(lines.empty());
    }
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], line);
  EXPECT_EQ(splitter.finish(), std::nullopt);
}

TEST(LineSplitter, FinishEmptiesTheSplitter) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  splitter.feed("partial", lines);
  EXPECT_EQ(splitter.finish(), std::optional<std::string>("partial"));
  // The first finish must clear the pending bytes; otherwise the tail would come out twice, or be
  // glued to the front of "next\n" once the splitter is fed again.
  EXPECT_EQ(splitter.finish(), std::nullopt);
  splitter.feed("next\n", lines);
  EXPECT_EQ(lines, std::vector<std::string>{"next\n"});
}

TEST(DecodeUtf8Lossy, PassesValidTextUnchanged) {
  // The rows take the first and last code points of the encoded lengths and both sides of the
  // surrogate gap, where range checks slip most easily. The NUL row passes its length, since
  // construction from a plain literal would stop at the NUL. The letter e is written \x65 because
  // a bare e would be read as part of the hex escape before it.
  const std::vector<std::string> cases = {
      "",
      "plain ascii\r\n",
      std::string("nul\0inside", 10),
      "\x7F",
      "\xC2\x80 \xDF\xBF",                    // U+0080, U+07FF
      "\xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBF",  // U+0800, U+D7FF, U+E000, U+FFFF
      "\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF",    // U+10000, U+10FFFF
      "Gr\xC3\xBC\xC3\x9F\x65 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xBA",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(decode_utf8_lossy(text), text);
  }
}

TEST(DecodeUtf8Lossy, ReplacesEachMaximalSubpartOfAnIllFormedSequence) {
  const std::string& r = kFffd;
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  };
  // A sequence costs one replacement for as long as its bytes could still begin a valid character.
  // F0 9F 93 is such a beginning and gives one; F0 80 80 gives three, because 80 is out of range
  // right after F0. In the last example F1 80 80, E1 80 and C2 give one each before b, then 80
  // gives one before c, and 80 BF give two before d.
  const std::vector<Case> cases = {
      {"truncated 3-byte sequence before ASCII", "\xE1\x80\x41", r + "A"},
      {"80 cannot follow F0", "\xF0\x80\x80", r + r + r},
      {"surrogate D800", "\xED\xA0\x80", r + r + r},
      {"overlong C0 AF", "\xC0\xAF", r + r},
      {"above U+10FFFF", "\xF4\x90", r + r},
      {"truncated sequence at the end", "x\xE2\x82", "x" + r},
      {"truncated 4-byte sequence at the end", "\xF0\x9F\x93", r},
      {"lone continuation bytes", "\x80\xBF", r + r},
      {"bytes never used in UTF-8", "\xF5\xFE\xFF", r + r + r},
      {"overlong E0 80", "\xE0\x80\xAF", r + r + r},
      {"lead byte interrupted by another lead", "\xC3\xC3\xA9", r + "\xC3\xA9"},
      {"the Unicode Standard's example",
       "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text);
  }
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceOnlyAtTheTrimmedEnds) {
  struct Case {
    const char* what;
    std::string input;
    std::string trailing_trimmed;
    std::string both_trimmed;
  };
  // Characters must be compared whole: hair space E2 80 8A is trimmed while zero width space E2 80
  // 8B, one bit away, is kept and stops the trimming there. Both functions run on the same input,
  // so the middle column also shows that leading space survives a trailing trim.
  const std::vector<Case> cases = {
      {"empty", "", "", ""},
      {"only white space", " \t\r\n\v\f", "", ""},
      {"ASCII around", "  x y \t\r\n", "  x y", "x y"},
      {"NEL and NBSP", "\xC2\xA0x\xC2\x85\xC2\xA0", "\xC2\xA0x", "x"},
      {"ideographic space", "\xE3\x80\x80name\xE3\x80\x80", "\xE3\x80\x80name", "name"},
      {"ogham, en quad, hair space", "a\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A", "a", "a"},
      {"line and paragraph separators", "a\xE2\x80\xA8\xE2\x80\xA9", "a", "a"},
      {"narrow NBSP and math space", "a\xE2\x80\xAF\xE2\x81\x9F", "a", "a"},
      {"zero width space is not white space", "a\xE2\x80\x8B", "a\xE2\x80\x8B", "a\xE2\x80\x8B"},
      {"zero width space shields earlier spaces", "\xE2\x80\x8B a \xE2\x80\x8B",
       "\xE2\x80\x8B a \xE2\x80\x8B", "\xE2\x80\x8B a \xE2\x80\x8B"},
      {"inner white space kept", "a \xC2\xA0 b", "a \xC2\xA0 b", "a \xC2\xA0 b"},
      {"replacement character kept", "a\xEF\xBF\xBD ", "a\xEF\xBF\xBD", "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(trim_trailing_white_space(c.input), c.trailing_trimmed);
    EXPECT_EQ(trim_white_space(c.input), c.both_trimmed);
  }
}

TEST(LogLineFromRaw, DecodesAndDropsTrailingWhiteSpaceOnly) {
  struct Case {
    const char* what;
    std::string raw;
    std::string line;
  };
  // Only the end is trimmed, so indentation and a CR inside the line stay. A cut-off sequence
  // before the LF becomes one replacement character, which is not white space and therefore
  // remains after the LF is dropped.
  const std::vector<Case> cases = {
      {"CRLF ending", "abc\r\n", "abc"},
      {"empty line", "\n", ""},
      {"leading spaces kept", "  x\n", "  x"},
      {"inner CR kept", "a\rb\n", "a\rb"},
      {"unterminated tail", "tail", "tail"},
      {"invalid bytes replaced", "bad \xFF\xE2\x82\n", "bad " + kFffd + kFffd},
      {"trailing NBSP and ideographic space", "x\xC2\xA0\xE3\x80\x80\r\n", "x"},
      {"trailing zero width space kept", "x\xE2\x80\x8B\n", "x\xE2\x80\x8B"},
      {"truncated sequence before the LF", "x\xE2\x80\n", "x" + kFffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(log_line_from_raw(c.raw), c.line);
  }
}

}  // namespace
}  // namespace vistrel::core
