// The text side of the JSON reader: one pass over a text that builds generic values, checks
// values without keeping them, or hands object members and array elements to a caller that reads
// them into its own structs. Its time and memory are linear in the text, whatever the text holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "json/json.h"
#include "json/string_scan.h"

namespace tallowfen::json {

class Scanner {
 public:
  explicit Scanner(std::string_view text, const ParseOptions& options = {});

  // Once a call has returned false the text is not JSON: error() says why and where, and the
  // scanner must not be used further.
  const std::string& error() const { return error_; }

  void skip_space() {
    while (at_ != end_ && is_json_space(*at_)) ++at_;
  }
  // The first byte of the value at the scanner, or '\0' at the end of the text.
  char peek() const { return at_ != end_ ? *at_ : '\0'; }

  // The whole value at the scanner into `out`; of a key repeated in an object the later value
  // wins. `depth` counts the arrays and objects around the value.
  bool value(Value& out, int depth);
  // The value at the scanner; when it is an object, only the members named in `members` are kept
  // (the others are checked and dropped).
  bool value_keeping(Value& out, int depth, std::span<const std::string_view> members);
  // The whole value at the scanner, checked and dropped.
  bool skip(int depth);
  // The string literal at the scanner, decoded into `out`.
  bool string(std::string& out);
  // The number literal at the scanner, held as the generic value holds numbers.
  bool number(Value& out);
  // `true`, `false` or `null` at the scanner.
  enum class Literal { kTrue, kFalse, kNull };
  bool literal(Literal& out);
  bool literal(Value& out);

  // The object at the scanner: `on_member(key, depth + 1)` for each member, with the scanner at
  // the member's value, which the call must read or skip. The key is valid until then.
  template <class OnMember>
  bool object(int depth, OnMember&& on_member);
  // The array at the scanner: `on_element(index, depth + 1)` for each element.
  template <class OnElement>
  bool array(int depth, OnElement&& on_element);

  // "invalid type: <what is at the scanner>, expected <expected>" into `problem`, the value being
  // checked and dropped; false only when it is not JSON.
  bool mismatch(int depth, std::string_view expected, std::string& problem);

  // Ends the text: nothing but white space may follow the value.
  bool finish();
  // " at line L column C" for the end of the text's value.
  std::string end_suffix() const;

 private:
  static bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  // Moves past `c` when it is next.
  bool take(char c) {
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }

  // A key: a view into the text when it holds no escape, else decoded into key_.
  bool key(std::string_view& out) {
    const char* const start = at_ + 1;
    const char* body_end = nullptr;
    bool escaped = false;
    if (!scan_string(body_end, escaped)) return false;
    if (escaped) return decode_key(start, out);
    out = std::string_view(start, static_cast<std::size_t>(body_end - start));
    return true;
  }
  bool decode_key(const char* start, std::string_view& out);
  bool string_into(std::string& out, std::size_t limit);
  // Checks the string literal at the scanner and moves past it; `escaped` tells whether it holds
  // an escape. On return `body_end` is its closing quote. Most strings are plain ASCII: they are
  // done here, the rest in scan_string_rest.
  bool scan_string(const char*& body_end, bool& escaped) {
    const char* const p = skip_plain_string_bytes(at_ + 1, end_);
    if (p != end_ && *p == '"') {
      escaped = false;
      body_end = p;
      at_ = p + 1;
      return true;
    }
    return scan_string_rest(p, body_end, escaped);
  }
  bool scan_string_rest(const char* p, const char*& body_end, bool& escaped);
  std::size_t special_length(const char* p, std::uint32_t& code);
  // The object at the scanner into `out`, with the members whose names `keep` accepts (the
  // others are checked and dropped).
  template <class Keep>
  bool object_value(Value& out, int depth, Keep&& keep);
  bool member_value(std::string_view key, Value& out, int depth);
  bool scan_number(bool& integer);
  bool convert_number(const char* start, bool integer, Value& out);
  bool skip_number();
  bool unexpected(std::string_view expected);
  bool fail_at(const char* consumed_to, std::string message);
  const char* past(const char* p) const { return p == end_ ? end_ : p + 1; }

  const char* const begin_;
  const char* at_;
  const char* const end_;
  ParseOptions options_;
  std::string key_;
  std::string error_;
};

template <class OnMember>
bool Scanner::object(int depth, OnMember&& on_member) {
  if (depth >= kMaxDepth) return fail_at(at_ + 1, "recursion limit exceeded");
  ++at_;
  skip_space();
  if (take('}')) return true;
  for (;;) {
    if (at_ == end_ || *at_ != '"') return unexpected("string literal");
    std::string_view name;
    if (!key(name)) return false;
    skip_space();
    if (!take(':')) return unexpected("':'");
    skip_space();
    if (!on_member(name, depth + 1)) return false;
    skip_space();
    if (take('}')) return true;
    if (!take(',')) return unexpected("',' or '}'");
    skip_space();
  }
}

template <class OnElement>
bool Scanner::array(int depth, OnElement&& on_element) {
  if (depth >= kMaxDepth) return fail_at(at_ + 1, "recursion limit exceeded");
  ++at_;
  skip_space();
  if (take(']')) return true;
  for (std::size_t index = 0;; ++index) {
    if (!on_element(index, depth + 1)) return false;
    skip_space();
    if (take(']')) return true;
    if (!take(',')) return unexpected("',' or ']'");
    skip_space();
  }
}

namespace detail {

// The errors of a read from text, with its fault.
Error syntax_error(const Scanner& s, Fault* fault);
Error content_error(std::string problem, const Scanner& s, Fault* fault);
Error memory_error(std::string_view text, Fault* fault);
// A text that starts with a byte-order mark is not JSON: its error, if it does.
std::optional<Error> byte_order_mark_error(std::string_view text, Fault* fault);

// Reads a whole text: `read(scanner, problem)` reads its one value, and nothing but white space
// may follow. A read that fails is a syntax error; a problem it names (the value is JSON of the
// wrong shape) is a content error; memory that runs out is a memory error.
template <class Read>
Result<void> read_whole(std::string_view text, const ParseOptions& options, Fault* fault,
                        Read&& read) {
  try {
    if (auto refused = byte_order_mark_error(text, fault)) return std::move(*refused);
    Scanner scanner(text, options);
    std::string problem;
    scanner.skip_space();
    if (!read(scanner, problem) || !scanner.finish()) return syntax_error(scanner, fault);
    if (!problem.empty()) return content_error(std::move(problem), scanner, fault);
    return {};
  } catch (const std::bad_alloc&) {
    return memory_error(text, fault);
  }
}

}  // namespace detail

}  // namespace tallowfen::json
