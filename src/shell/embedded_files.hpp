// The page's files, compiled into the executable Brotli-compressed, and
// the content type each is served with.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vistrel::shell {

struct EmbeddedFile {
  const char* path;  // "/index.html", "/assets/…"
  const unsigned char* compressed;
  std::size_t compressed_size;
  std::size_t size;
};

// Defined in the generated source.
std::span<const EmbeddedFile> embedded_files();

// The decompressed bytes of the file at `path` ("/" means "/index.html"),
// or nothing when there is no such file.
std::optional<std::string> read_embedded_file(std::string_view path);

// The content type implied by the path's extension ("/" is "/index.html").
std::string_view content_type_for(std::string_view path);

}  // namespace vistrel::shell
