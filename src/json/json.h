// The JSON conventions of the whole program: the generic value, strict reading of typed records,
// and the compact and pretty writers. Every JSON text the program reads or writes passes here.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tallowfen::json {

// The generic value: objects hold each key once (a later duplicate replaces the earlier value)
// and keep their keys in ascending byte order; integers that fit i64/u64 stay exact, other
// numbers are doubles.
using Value = nlohmann::json;

// Deepest nesting of arrays and objects a text may have.
inline constexpr int kMaxDepth = 128;

// A parsed text with what the generic value forgets: which keys an object repeated, and where
// the text's value ended (for the line-and-column suffix of record errors).
class Document;

// For a caller that keeps only the start of long strings. String values (not keys) longer than
// `string_prefix_bytes` are decoded only up to the first character boundary at or past that many
// bytes, and the document lists them as cut; the whole text is still checked.
struct ParseOptions {
  std::size_t string_prefix_bytes = std::numeric_limits<std::size_t>::max();
};

// Parses one JSON value surrounded only by space, tab, CR or LF. Errors never quote the input:
// they name what was wrong and end with " at line L column C".
Result<Value> parse(std::string_view text);
Result<Document> parse_document(std::string_view text, const ParseOptions& options = {});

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

class Document {
 public:
  Document() = default;
  Document(Document&&) = default;
  Document& operator=(Document&&) = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  const Value& root() const { return root_; }
  Value& root() { return root_; }
  // Keys that occurred more than once in `object` (an object node of this document).
  const std::vector<std::string>* duplicates_of(const Value& object) const;
  // " at line L column C" for the end of the text's value.
  const std::string& end_suffix() const { return end_suffix_; }
  // How many string values were cut by ParseOptions::string_prefix_bytes, and whether `value`
  // (a string of this document) is one of them.
  std::size_t cut_count() const { return cut_strings_.size(); }
  bool is_cut(const Value& value) const;

 private:
  friend class DocumentParser;
  friend Result<Document> parse_document(std::string_view text, const ParseOptions& options);
  Value root_;
  std::vector<std::pair<const void*, std::vector<std::string>>> duplicates_;
  std::string end_suffix_;
  std::vector<const std::string*> cut_strings_;
};

// Reading a typed record from a value. `doc` is the document the value came from when it was
// read from text (duplicate keys then reject and errors get the position suffix), or null for
// an already parsed value such as a command argument.
//
//   RecordReader r(value, doc, "struct StoredCredentials",
//                  {{"apiKey", kRequired}, {"apiBase", kOptional}, ...});
//   StoredCredentials c;
//   r.read(0, c.api_key);
//   r.read(1, c.api_base);   // std::optional<std::string>
//   ...
//   if (!r.finish()) return r.take_error();
//
// Rules: unknown keys are ignored; a declared key twice rejects ("duplicate field `apiKey`"); a
// value of another type rejects ("invalid type: integer, expected a string"); a missing or null
// required field rejects ("missing field `orgId`", the first missing in field order, reported by
// finish() after any type error); a missing or null optional field is absent. The array form
// holds every field in declared order ("invalid length 4, expected struct StoredCredentials with
// 5 elements"; too many gives "invalid length 6, expected fewer elements in array"). Any other
// value is "invalid type: <type>, expected struct StoredCredentials". After the first error the
// reads do nothing.
enum Presence { kRequired, kOptional };
struct FieldSpec {
  std::string_view key;
  Presence presence;
};

class RecordReader {
 public:
  RecordReader(const Value& value, const Document* doc, std::string_view record_name,
               std::initializer_list<FieldSpec> fields);
  // From a value the caller owns: take() then moves large fields out instead of copying.
  RecordReader(Value& value, const Document* doc, std::string_view record_name,
               std::initializer_list<FieldSpec> fields);
  // The reader keeps pointers into the value, so a temporary would be gone before the reads.
  RecordReader(Value&& value, const Document* doc, std::string_view record_name,
               std::initializer_list<FieldSpec> fields) = delete;

  void read(std::size_t field, std::string& out);
  void read(std::size_t field, std::optional<std::string>& out);
  void read(std::size_t field, std::optional<bool>& out);
  void read(std::size_t field, std::uint32_t& out);
  void read(std::size_t field, std::uint64_t& out);
  // A field with a default: missing gives `fallback`; null is a type error.
  void read_or(std::size_t field, std::uint32_t& out, std::uint32_t fallback);
  // Any JSON value; missing gives null. Moves when the reader was given a mutable value.
  void take(std::size_t field, Value& out);
  // The field's value for a nested record or map that the caller reads itself (null JSON
  // included), or nullptr when missing; a missing required field is noted for finish().
  const Value* nested(std::size_t field);

  // Records an error that already carries its suffix (from a nested reader or invalid_type()).
  void adopt_error(std::string message);

  // Reports the first missing required field when nothing else failed; returns ok().
  bool finish();
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  Error take_error() { return Error{std::move(error_)}; }
  const Document* document() const { return doc_; }

 private:
  void bind(const Value& value, std::string_view record_name);
  const Value* slot(std::size_t field);
  void fail(std::string message_without_suffix);

  const Document* doc_;
  std::vector<FieldSpec> fields_;
  std::vector<const Value*> slots_;
  bool mutable_ = false;
  std::size_t first_missing_;
  std::string error_;
};

// "invalid type: <found>, expected <expected>" with the position suffix of `doc`.
std::string invalid_type(const Value& found, std::string_view expected, const Document* doc);

}  // namespace tallowfen::json
