// How deeply a JSON text nests, found by a scan before it is parsed:
// copying a parsed value is recursive, so too deep a request is refused
// without ever being parsed.
#pragma once

#include <string_view>

namespace vistrel::core {

// Whether the text nests arrays and objects deeper than `limit`. Brackets
// inside strings do not count; a stray closer does not make room for more
// openers after it.
bool nested_deeper_than(std::string_view text, int limit);

}  // namespace vistrel::core
