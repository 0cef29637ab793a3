// Turning UxPlay's stdout/stderr bytes into log lines: splitting on LF and
// CR, lossy UTF-8 decoding and white-space trimming; and reading the
// decimal numbers in such text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel::core {

// Collects a byte stream into raw lines. A line ends at LF (0x0A) or CR
// (0x0D), which stays in the emitted line; CRLF ends one line (its LF is
// dropped). UxPlay redraws its progress in place with a lone CR about once
// a second, so each drawing is a line of its own, read as it comes. Lines
// have no length limit.
class LineSplitter {
 public:
  // Appends every line completed by `chunk` to `lines`.
  void feed(std::string_view chunk, std::vector<std::string>& lines);

  // At end of stream: the bytes after the last LF, if there are any. The
  // splitter is empty afterwards.
  std::optional<std::string> finish();

 private:
  std::string pending_;
  bool after_carriage_return_ = false;
};

// Valid UTF-8 is returned unchanged; each maximal subpart of an ill-formed
// subsequence becomes one U+FFFD (the Unicode Standard's recommended practice).
std::string decode_utf8_lossy(std::string_view bytes);

// Removes trailing characters with the Unicode White_Space property.
std::string trim_trailing_white_space(std::string text);

// Removes White_Space characters at both ends.
std::string trim_white_space(std::string_view text);

// The decimal number at `at` (moved past it): nullopt when there is no
// digit there or more than `most_digits` of them (at most 9, so it cannot
// overflow).
std::optional<unsigned> read_decimal(std::string_view text, std::size_t& at, std::size_t most_digits = 9);

// One raw line (as from LineSplitter) as it is shown in the log:
// decoded lossily, trailing white space (including CR and LF) removed.
std::string log_line_from_raw(std::string_view raw_line);

}  // namespace vistrel::core
