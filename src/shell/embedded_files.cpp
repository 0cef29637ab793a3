/*
 * Looks up a page file by its exact path in the built-in table and returns its bytes as a new
 * string, unpacking them unless the build stores them plain. Separately, it picks a content type
 * from the path's ending alone, whether or not the file exists.
 */
#include "shell/embedded_files.hpp"

#ifndef VISTREL_EMBEDDED_STORED
#include <brotli/decode.h>
#endif

namespace vistrel::shell {

std::optional<std::string> read_embedded_file(std::string_view path) {
  if (path == "/" || path.empty()) path = "/index.html";
  for (const auto& file : embedded_files()) {
    if (path != file.path) continue;
#ifdef VISTREL_EMBEDDED_STORED
    // Built without a Brotli decoder: the files are stored as they are.
    if (file.compressed_size != file.size) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(file.compressed), file.size);
#else
    // The recorded size is both the buffer's length and the decoder's limit. The decoder then
    // overwrites `size` with the bytes it produced: longer output fails to decode, and shorter
    // output is caught by the comparison. Either way the caller sees the same result as for a
    // missing file.
    std::string data(file.size, '\0');
    std::size_t size = data.size();
    if (BrotliDecoderDecompress(file.compressed_size, file.compressed, &size,
                                reinterpret_cast<uint8_t*>(data.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        size != file.size) {
      return std::nullopt;
    }
    return data;
#endif
  }
  return std::nullopt;
}

std::string_view content_type_for(std::string_view path) {
  if (path == "/") path = "/index.html";  // as read_embedded_file serves it
  struct Mapping {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Mapping kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".woff2", "font/woff2"},
      {".svg", "image/svg+xml"},             {".png", "image/png"},
      {".json", "application/json"},         {".ico", "image/x-icon"},
  };
  // Endings are matched case-sensitively and none is a suffix of another, so the table's order
  // does not matter: `/data.json` does not end in `.js`.
  for (const auto& mapping : kTypes)
    if (path.ends_with(mapping.extension)) return mapping.type;
  return "application/octet-stream";
}

}  // namespace vistrel::shell
