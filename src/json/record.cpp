// The kinds of record members that are not records themselves, from text and from a value, and
// the error texts of record reading.
#include "json/record.h"

#include <limits>

namespace tallowfen::json::detail {
namespace {

// A JSON number can only begin with '-' or a digit; anything else is reported as a type mismatch
// rather than read as a number.
bool starts_number(char c) {
  return c == '-' || (c >= '0' && c <= '9');
}

// Why `v` is not an unsigned integer no larger than `max`, if it is not.
std::optional<std::string> unsigned_problem(const Value& v, std::uint64_t max,
                                            std::string_view expected) {
  // Only an unsigned value up to `max` passes. Any other integer, such as -1 or 5000000000 for
  // u32, has the right type but a wrong value and gets "invalid value". A number past the u64
  // range is held as a double and gets "invalid type: floating point".
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= max) return std::nullopt;
  if (v.is_number_unsigned() || v.is_number_integer()) {
    return "invalid value: integer, expected " + std::string(expected);
  }
  return invalid_type(v, expected);
}

template <class Unsigned>
bool read_unsigned_text(Scanner& s, int depth, Unsigned& out, std::string& problem,
                        std::string_view expected) {
  // The number goes into a temporary Value so that text and value readers apply the same range
  // rule. A wrong value leaves `out` unchanged and sets `problem`; false comes back only when the
  // text is not a valid number.
  if (!starts_number(s.peek())) return s.mismatch(depth, expected, problem);
  Value number;
  if (!s.number(number)) return false;
  read_value(number, out, problem);
  return true;
}

template <class Unsigned>
void read_unsigned_value(const Value& v, Unsigned& out, std::string& problem,
                         std::string_view expected) {
  if (auto why = unsigned_problem(v, std::numeric_limits<Unsigned>::max(), expected)) {
    problem = std::move(*why);
  } else {
    // The check above bounds the value by the maximum of `Unsigned`, so the cast keeps it exact.
    out = static_cast<Unsigned>(v.get<std::uint64_t>());
  }
}

}  // namespace

bool read_text(Scanner& s, int depth, std::string& out, std::string& problem) {
  if (s.peek() != '"') return s.mismatch(depth, "a string", problem);
  // string appends to `out`, so it is emptied first, which keeps its storage for reuse.
  out.clear();
  return s.string(out);
}

bool read_text(Scanner& s, int depth, std::optional<std::string>& out, std::string& problem) {
  // Only null starts with 'n'; literal still checks the whole word and fails on text such as
  // "nul".
  if (s.peek() == 'n') {
    out.reset();
    Scanner::Literal word{};
    return s.literal(word);
  }
  // A text already there keeps its storage for the new one.
  if (!out) out.emplace();
  return read_text(s, depth, *out, problem);
}

bool read_text(Scanner& s, int depth, std::optional<bool>& out, std::string& problem) {
  const char first = s.peek();
  // The first byte picks the word, and literal checks it: null resets `out`, while true or false
  // set it.
  if (first != 't' && first != 'f' && first != 'n') return s.mismatch(depth, "a boolean", problem);
  Scanner::Literal word{};
  if (!s.literal(word)) return false;
  if (word == Scanner::Literal::kNull) {
    out.reset();
  } else {
    out = word == Scanner::Literal::kTrue;
  }
  return true;
}

bool read_text(Scanner& s, int depth, std::uint32_t& out, std::string& problem) {
  return read_unsigned_text(s, depth, out, problem, "u32");
}

bool read_text(Scanner& s, int depth, std::uint64_t& out, std::string& problem) {
  return read_unsigned_text(s, depth, out, problem, "u64");
}

void read_value(const Value& v, std::string& out, std::string& problem) {
  if (!v.is_string()) {
    problem = invalid_type(v, "a string");
  } else {
    out = v.get_ref<const std::string&>();
  }
}

void read_value(const Value& v, std::optional<std::string>& out, std::string& problem) {
  if (v.is_null()) {
    out.reset();
  } else {
    read_value(v, out.emplace(), problem);
  }
}

void read_value(const Value& v, std::optional<bool>& out, std::string& problem) {
  if (v.is_null()) {
    out.reset();
  } else if (!v.is_boolean()) {
    problem = invalid_type(v, "a boolean");
  } else {
    out = v.get<bool>();
  }
}

void read_value(const Value& v, std::uint32_t& out, std::string& problem) {
  read_unsigned_value(v, out, problem, "u32");
}

void read_value(const Value& v, std::uint64_t& out, std::string& problem) {
  read_unsigned_value(v, out, problem, "u64");
}

// A Value member accepts any value, null included, so it never sets a problem.
void read_value(const Value& v, Value& out, std::string&) {
  out = v;
}

std::string duplicate_problem(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string missing_problem(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

// A count equal to `fields` would also get the second form; array_problem calls this only when the
// count differs.
std::string length_problem(std::size_t found, std::string_view name, std::size_t fields) {
  if (found > fields) {
    return "invalid length " + std::to_string(found) + ", expected fewer elements in array";
  }
  return "invalid length " + std::to_string(found) + ", expected " + std::string(name) + " with " +
         std::to_string(fields) + " elements";
}

}  // namespace tallowfen::json::detail
