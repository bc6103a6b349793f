// A transcript path as text: the cursor key, the name in diagnostic lines and answers. Names are
// bytes on this platform; sequences that are not UTF-8 become U+FFFD so the key is always text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tallowfen {

// The path's native bytes, with every malformed UTF-8 byte replaced by U+FFFD. The same path
// always gives the same text; nothing is resolved or normalised.
std::string transcript_path_text(const std::filesystem::path& path);

// The file name as text, or none when its bytes are not valid UTF-8.
std::optional<std::string> transcript_file_name(const std::filesystem::path& path);

}  // namespace tallowfen
