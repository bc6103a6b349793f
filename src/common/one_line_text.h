// Diagnostic lines quote paths and texts from files and answers; made with this, each stays one
// line, so that no quoted text can end it or forge a line of its own.
#pragma once

#include <string>
#include <string_view>

namespace tallowfen {

// `line` made to stay one line whatever it quotes (a path, a text from a log or an answer): every
// control character (C0, DEL, C1), the Unicode line and paragraph separators and the bidirectional
// controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) become escapes ("\n",
// "\r", "\t", "\b", "\f", else "\u" and four lower-case hexadecimal digits), and a byte that is
// not UTF-8 becomes U+FFFD. Nothing else changes, backslashes included.
std::string one_line_text(std::string_view line);

}  // namespace tallowfen
