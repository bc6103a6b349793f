/*
 * Turns an HTTP body into UTF-8 text. charset_of takes the charset label from a Content-Type
 * value; decode_body_text sends unlabelled or UTF-8 bodies to utf8_lossy and all others to
 * convert_to_utf8, falling back to utf8_lossy when conversion fails. utf8_lossy copies each
 * well-formed sequence and, at a bad byte, writes one replacement character and skips the longest
 * prefix that could still have begun a valid sequence.
 */
#include "ingest/body_text.h"

#include "common/utf8.h"
#include "platform/charset.h"

namespace tallowfen {
namespace {

// ASCII-only lowering, independent of the C locale.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only spaces and tabs are trimmed.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// How many bytes at `p` begin a well-formed sequence without completing one (at least 1): the
// part that one U+FFFD replaces.
std::size_t ill_formed_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = *p;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  // The second byte's range is narrowed for E0 and F0 (overlong forms), ED (surrogates) and F4
  // (above U+10FFFF).
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    // C0, C1, F5 to FF and stray continuation bytes begin no sequence and are replaced alone.
    return 1;
  }
  std::size_t i = 1;
  // Example: ED A0 fails here since ED allows at most 9F, so ED is replaced alone and A0 then gets
  // its own replacement; E2 82 41 replaces E2 82 once and keeps the 41.
  if (p + i < end && p[i] >= low && p[i] <= high) {
    ++i;
    while (i < length && p + i < end && (p[i] & 0xC0) == 0x80) ++i;
  }
  return i;
}

// Labels that name UTF-8, and labels that web clients read as windows-1252.
bool is_utf8_label(std::string_view label) {
  return label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8";
}
bool is_latin1_label(std::string_view label) {
  return label == "iso-8859-1" || label == "iso8859-1" || label == "latin1" || label == "l1" ||
         label == "ascii" || label == "us-ascii";
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    std::size_t length = utf8_sequence_length(p, end);
    if (length > 0) {
      out.append(reinterpret_cast<const char*>(p), length);
    } else {
      out += kReplacementCharacter;
      // The length is at least 1, so the loop always advances.
      length = ill_formed_length(p, end);
    }
    p += length;
  }
  return out;
}

std::string charset_of(std::string_view content_type) {
  std::size_t semicolon = content_type.find(';');
  // Text before the first semicolon is the media type and is skipped; the first parameter named
  // charset wins, e.g. `text/html; Charset="UTF-8"` gives "utf-8".
  while (semicolon != std::string_view::npos) {
    content_type.remove_prefix(semicolon + 1);
    semicolon = content_type.find(';');
    std::string_view parameter = trim(content_type.substr(0, semicolon));
    std::size_t equals = parameter.find('=');
    // A parameter without '=' is ignored.
    if (equals == std::string_view::npos) continue;
    std::string name;
    for (char c : trim(parameter.substr(0, equals))) name += lower(c);
    if (name != "charset") continue;
    std::string_view value = trim(parameter.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    std::string label;
    for (char c : trim(value)) label += lower(c);
    return label;
  }
  return {};
}

std::string decode_body_text(std::string_view body, std::string_view content_type) {
  std::string label = charset_of(content_type);
  if (label.empty() || is_utf8_label(label)) return utf8_lossy(body);
  // Other labels are handed over as they are; a label the converter rejects ends in utf8_lossy.
  auto decoded = convert_to_utf8(body, is_latin1_label(label) ? "WINDOWS-1252" : label);
  return decoded ? std::move(*decoded) : utf8_lossy(body);
}

}  // namespace tallowfen
