// The compact and pretty writers. Strings are copied in runs between the bytes that need an
// escape, so a payload of long texts renders at close to copying speed.
#include <charconv>
#include <string>

#include "common/escape.h"
#include "common/utf8.h"
#include "json/json.h"
#include "json/string_scan.h"

namespace tallowfen::json {
namespace {

// A 24-byte buffer always fits the result: the longest int64 needs 20 characters (19 digits and a
// sign), and the longest uint64 needs 20 digits. For example, -42 writes "-42".
template <typename Integer>
void append_integer(std::string& out, Integer value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// Writes a newline and then indent*level spaces, so indent 2 at level 3 gives "\n" followed by 6
// spaces. The product is taken in size_t.
void append_indent(std::string& out, int indent, int level) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(level), ' ');
}

// `indent` 0 writes the compact form.
void append_value(std::string& out, const Value& value, int indent, int level) {
  switch (value.type()) {
    case Value::value_t::boolean:
      out.append(value.get<bool>() ? "true" : "false");
      return;
    case Value::value_t::number_integer:
      append_integer(out, value.get<std::int64_t>());
      return;
    case Value::value_t::number_unsigned:
      append_integer(out, value.get<std::uint64_t>());
      return;
    case Value::value_t::number_float:
      // nlohmann's shortest round-trip form ("1.0", "2.5", "1e+300"); non-finite as null.
      out.append(value.dump());
      return;
    case Value::value_t::string:
      append_quoted(out, value.get_ref<const std::string&>());
      return;
    case Value::value_t::array: {
      // An empty array is written as "[]" in both forms, so pretty output never puts a newline
      // inside an empty container.
      if (value.empty()) {
        out.append("[]");
        return;
      }
      out.push_back('[');
      bool first = true;
      // A comma goes before every element but the first. In pretty form each element starts its
      // own line one level deeper, and the closing bracket returns to the parent's level. For
      // example, [1,2] at level 0 becomes "[\n  1,\n  2\n]".
      for (const Value& element : value) {
        if (!first) out.push_back(',');
        first = false;
        if (indent > 0) append_indent(out, indent, level + 1);
        append_value(out, element, indent, level + 1);
      }
      if (indent > 0) append_indent(out, indent, level);
      out.push_back(']');
      return;
    }
    case Value::value_t::object: {
      if (value.empty()) {
        out.append("{}");
        return;
      }
      out.push_back('{');
      bool first = true;
      // Members are written in the order items() yields them. Keys go through the same quoting as
      // string values, and the colon gets a trailing space only in pretty form.
      for (const auto& [key, member] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        if (indent > 0) append_indent(out, indent, level + 1);
        append_quoted(out, key);
        out.append(indent > 0 ? ": " : ":");
        append_value(out, member, indent, level + 1);
      }
      if (indent > 0) append_indent(out, indent, level);
      out.push_back('}');
      return;
    }
    default:  // null; the parser makes no other kind
      out.append("null");
  }
}

}  // namespace

std::string write_compact(const Value& value) {
  std::string out;
  append_value(out, value, 0, 0);
  return out;
}

void append_compact(std::string& out, const Value& value) {
  append_value(out, value, 0, 0);
}

std::string write_pretty(const Value& value) {
  std::string out;
  append_value(out, value, 2, 0);
  return out;
}

// The reserve covers the text and two quotes; escapes may still grow the string. Each pass copies
// the run that skip_plain_string_bytes returns unchanged, then handles the single byte it stopped
// at.
void append_quoted(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* run_end = skip_plain_string_bytes(p, end);
    out.append(p, run_end);
    p = run_end;
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      // One well-formed UTF-8 sequence is copied; a malformed byte becomes U+FFFD.
      const std::size_t length = utf8_sequence_length(reinterpret_cast<const unsigned char*>(p),
                                                      reinterpret_cast<const unsigned char*>(end));
      // A length of 0 marks a malformed sequence. Only one byte is consumed, so the byte after it
      // is examined again as the possible start of a sequence.
      if (length == 0) {
        out.append(kReplacementCharacter);
        ++p;
      } else {
        out.append(p, length);
        p += length;
      }
      continue;
    }
    // A quote and a backslash get their two-character escapes. Any other byte the scan stopped at
    // is written by append_escape.
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      default:
        append_escape(out, c);
    }
    ++p;
  }
  out.push_back('"');
}

}  // namespace tallowfen::json
