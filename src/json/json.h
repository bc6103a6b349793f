// The JSON conventions of the whole program: the generic value, the strict reader and the
// compact and pretty writers. Typed records are read by record.h.
#pragma once

#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tallowfen::json {

// The generic value: objects hold each key once (a later duplicate replaces the earlier value)
// and keep their keys in ascending byte order; integers that fit i64/u64 stay exact, other
// numbers are doubles.
using Value = nlohmann::json;

// Deepest nesting of arrays and objects a text may have.
inline constexpr int kMaxDepth = 128;

// For a caller that keeps only the start of a long text: the text's value when it is a string,
// or its top object's member named `limited_member` when that is a string, is decoded only up
// to the first character boundary at or past `top_string_limit` bytes. The whole text is still
// checked.
struct ParseOptions {
  std::size_t top_string_limit = std::numeric_limits<std::size_t>::max();
  std::string_view limited_member;
  // For a caller that looks at a few members only: when not empty, the text's top object keeps
  // just these members (of a repeated one, the later value); the others are checked and dropped.
  // A text whose value is no object is kept whole.
  std::span<const std::string_view> top_members;
};

// Options that keep only `members` of the text's top object.
inline ParseOptions keeping(std::span<const std::string_view> members) {
  ParseOptions options;
  options.top_members = members;
  return options;
}

// Why a text could not be read: it is not JSON, it is JSON of the wrong shape for the record
// asked for, or memory ran out while reading it (a failure of the reader, not of the text).
enum class Fault { kSyntax, kContent, kMemory };

// Parses one JSON value surrounded only by space, tab, CR or LF. Errors never quote the input:
// they name what was wrong and end with " at line L column C". `fault`, when given, receives
// why a read failed.
Result<Value> parse(std::string_view text, const ParseOptions& options = {},
                    Fault* fault = nullptr);

// Compact: no white space at all. Pretty: two-space indent, ": ", "{}" for an empty object, no
// final line end. Strings escape only '"', '\\' and controls (\b \t \n \f \r, else \u00xx in
// lower case); "/" , U+007F and non-ASCII stay raw UTF-8. Integers as digits, other numbers as
// the shortest text that reads back to the same double, with a fraction or an exponent.
std::string write_compact(const Value& value);
std::string write_pretty(const Value& value);
// The compact text appended to `out`, without a string of its own in between.
void append_compact(std::string& out, const Value& value);
// Appends `text` as a JSON string literal (quotes included) to `out`.
void append_quoted(std::string& out, std::string_view text);

// The JSON type name used in error texts ("string", "integer", "map", ...); never the content.
std::string_view type_name(const Value& value);

// "invalid type: <type of found>, expected <expected>".
std::string invalid_type(const Value& found, std::string_view expected);
// The same for the type name `found`.
std::string invalid_type(std::string_view found, std::string_view expected);

}  // namespace tallowfen::json
