// Turning UxPlay's stdout/stderr bytes into log lines: splitting on LF (and
// on the lone CRs of a redrawn line), lossy UTF-8 decoding and white-space
// trimming.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel::core {

// Collects a byte stream into raw lines. A line ends at byte 0x0A only, and
// the LF stays in the emitted line; lines have no length limit.
class LineSplitter {
 public:
  // Appends every line completed by `chunk` to `lines`.
  void feed(std::string_view chunk, std::vector<std::string>& lines);

  // At end of stream: the bytes after the last LF, if there are any. The
  // splitter is empty afterwards.
  std::optional<std::string> finish();

 private:
  std::string pending_;
};

// Valid UTF-8 is returned unchanged; each maximal subpart of an ill-formed
// subsequence becomes one U+FFFD (the Unicode Standard's recommended practice).
std::string decode_utf8_lossy(std::string_view bytes);

// Removes trailing characters with the Unicode White_Space property.
std::string trim_trailing_white_space(std::string text);

// Removes White_Space characters at both ends.
std::string trim_white_space(std::string_view text);

// The parts of a log line that a lone carriage return separates: UxPlay
// redraws its progress in place that way, so each redraw is a line of its
// own. Empty parts are left out; a line without CR is its only part.
std::vector<std::string_view> carriage_return_parts(std::string_view line);

// One raw line (as from LineSplitter) as it is shown in the log:
// decoded lossily, trailing white space (including CR and LF) removed.
std::string log_line_from_raw(std::string_view raw_line);

}  // namespace vistrel::core
