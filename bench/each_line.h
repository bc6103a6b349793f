// Visiting every line of a log, as the sources read it (through the line reader, each line
// released once handled) or from a copy in memory; the parse and line reader figures share them.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "ingest/line_reader.h"
#include "platform/files.h"

namespace tallowfen::bench {

// Calls `visit` on the bytes of every line of the file; the bytes read.
template <class Visit>
Result<std::uint64_t> read_each_line(const std::filesystem::path& path, Visit&& visit) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return std::move(file).take_error();
  LineReader lines(*file);
  std::uint64_t bytes = 0;
  for (;;) {
    auto next = lines.next();
    if (!next) return std::move(next).take_error();
    if (!*next) return bytes;
    bytes += (*next)->length();
    visit((*next)->bytes);
    lines.release_line();
  }
}

// Calls `visit` on every line of a text in memory, each with its line end.
template <class Visit>
void each_line_in(std::string_view text, Visit&& visit) {
  while (!text.empty()) {
    const void* newline = std::memchr(text.data(), '\n', text.size());
    const std::size_t length =
        newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - text.data()) + 1
                : text.size();
    visit(text.substr(0, length));
    text.remove_prefix(length);
  }
}

}  // namespace tallowfen::bench
