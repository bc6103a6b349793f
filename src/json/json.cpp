// The generic reader's entry, and the type names that error texts use.
#include "json/json.h"

#include <string>
#include <utility>

#include "json/scanner.h"

namespace tallowfen::json {

// The callback reads the top value straight into `out` at depth 0 and ignores the problem string
// it is handed, since a generic value has no wrong shape; `top_members` lets a top object keep
// only those members, and on failure the error is passed on and `out` is dropped.
Result<Value> parse(std::string_view text, const ParseOptions& options, Fault* fault) {
  Value out;
  auto read = detail::read_whole(text, options, fault, [&](Scanner& scanner, std::string&) {
    return scanner.value_keeping(out, 0, options.top_members);
  });
  if (!read) return std::move(read).take_error();
  return out;
}

// Signed and unsigned storage both read "integer", so how a number is held never shows in an
// error; arrays and objects are named "sequence" and "map", as record errors name them.
std::string_view type_name(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return "boolean";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
      return "integer";
    case Value::value_t::number_float:
      return "floating point";
    case Value::value_t::string:
      return "string";
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// For example, found "null" and expected "a string" give "invalid type: null, expected a string".
std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string message = "invalid type: ";
  message += found;
  message += ", expected ";
  message += expected;
  return message;
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return invalid_type(type_name(found), expected);
}

}  // namespace tallowfen::json
