// The strict JSON reader (nlohmann's SAX parser driving our own document builder, which adds
// duplicate-key tracking, the depth limit and content-free error texts) and the writers.
#include "json/json.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

namespace tallowfen::json {
namespace {

// An input iterator that remembers how far the parser has read, so that errors raised by our
// own builder (depth, number range) can name a position.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    ++at_;
    *furthest_ = at_;
    return *this;
  }
  bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const TrackingIterator& other) const { return at_ != other.at_; }

 private:
  const char* at_;
  const char** furthest_;
};

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// " at line L column C" after `consumed` bytes of `text`.
std::string position_suffix(std::string_view text, std::size_t consumed) {
  consumed = std::min(consumed, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  // Every successful parse computes this over the whole text; memchr keeps it a small cost next
  // to the parse even for lines of many megabytes.
  const char* data = text.data();
  while (const void* found = std::memchr(data + line_start, '\n', consumed - line_start)) {
    ++line;
    line_start = static_cast<std::size_t>(static_cast<const char*>(found) - data) + 1;
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(consumed - line_start);
}

// nlohmann's messages may quote the token being read ("last read: '...'"), which can be part of
// a secret. Keep only the description of the fault.
std::string describe_syntax_error(const std::string& what, const std::string& last_token) {
  std::string message = what;
  if (auto at = message.find("syntax error "); at != std::string::npos) message.erase(0, at);
  if (auto at = message.find("; last read: '" + last_token + "'"); at != std::string::npos) {
    message.erase(at, 14 + last_token.size() + 1);
  }
  if (auto at = message.find("; last read: "); at != std::string::npos) message.erase(at);
  if (message.find("; expected end of input") != std::string::npos) return "trailing characters";
  if (auto at = message.find(" - "); at != std::string::npos) message.erase(0, at + 3);
  return message;
}

}  // namespace

class DocumentBuilder {
 public:
  DocumentBuilder(std::string_view text, Document& doc, const char** furthest)
      : text_(text), doc_(doc), furthest_(furthest) {}

  bool null() { return put(Value(nullptr)) != nullptr; }
  bool boolean(bool v) { return put(Value(v)) != nullptr; }
  bool number_integer(std::int64_t v) { return put(Value(v)) != nullptr; }
  bool number_unsigned(std::uint64_t v) { return put(Value(v)) != nullptr; }
  bool number_float(double v, const std::string&) {
    if (!std::isfinite(v)) return fail_here("number out of range");
    return put(Value(v)) != nullptr;
  }
  bool string(std::string& v) { return put(Value(std::move(v))) != nullptr; }
  bool binary(Value::binary_t&) { return fail_here("unexpected binary value"); }

  bool start_object(std::size_t) { return open(Value::value_t::object); }
  bool start_array(std::size_t) { return open(Value::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& name) {
    auto& object = *stack_.back()->get_ptr<Value::object_t*>();
    auto [it, inserted] = object.try_emplace(std::move(name));
    if (!inserted) {
      // The later value wins; remember the repeat for the record readers.
      it->second = nullptr;
      note_duplicate(object, it->first);
    }
    slot_ = &it->second;
    return true;
  }

  bool parse_error(std::size_t, const std::string& last_token,
                   const nlohmann::detail::exception& ex) {
    if (ex.id == 406) return fail_here("number out of range");
    std::size_t consumed = *furthest_ - text_.data();
    if (const auto* pe = dynamic_cast<const nlohmann::detail::parse_error*>(&ex)) {
      consumed = pe->byte;
    }
    error_ = describe_syntax_error(ex.what(), last_token) + position_suffix(text_, consumed);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  Value* put(Value v) {
    if (stack_.empty()) {
      doc_.root_ = std::move(v);
      return &doc_.root_;
    }
    Value& parent = *stack_.back();
    if (parent.is_array()) {
      parent.get_ptr<Value::array_t*>()->push_back(std::move(v));
      return &parent.get_ptr<Value::array_t*>()->back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  bool open(Value::value_t kind) {
    if (stack_.size() >= static_cast<std::size_t>(kMaxDepth)) {
      return fail_here("recursion limit exceeded");
    }
    stack_.push_back(put(Value(kind)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  void note_duplicate(const Value::object_t& object, const std::string& name) {
    for (auto& [owner, names] : doc_.duplicates_) {
      if (owner == &object) {
        names.push_back(name);
        return;
      }
    }
    doc_.duplicates_.push_back({&object, {name}});
  }

  bool fail_here(std::string message) {
    if (error_.empty()) {
      error_ = std::move(message) + position_suffix(text_, *furthest_ - text_.data());
    }
    return false;
  }

  std::string_view text_;
  Document& doc_;
  const char** furthest_;
  std::vector<Value*> stack_;
  Value* slot_ = nullptr;
  std::string error_;
};

Result<Document> parse_document(std::string_view text) {
  Document doc;
  // nlohmann skips a byte-order mark; JSON text does not allow one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return fail("expected value at line 1 column 1");
  const char* furthest = text.data();
  DocumentBuilder builder(text, doc, &furthest);
  bool ok = false;
  try {
    ok = Value::sax_parse(TrackingIterator(text.data(), &furthest),
                          TrackingIterator(text.data() + text.size(), &furthest), &builder,
                          nlohmann::json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception&) {
    // The SAX parser reports through parse_error; this only guards against allocation failure.
    ok = false;
  }
  if (!ok) {
    return fail(builder.error().empty() ? "invalid JSON" + position_suffix(text, text.size())
                                        : builder.error());
  }
  std::size_t end = text.size();
  while (end > 0 && is_json_space(text[end - 1])) --end;
  doc.end_suffix_ = position_suffix(text, end);
  return doc;
}

Result<Value> parse(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) return std::move(doc).take_error();
  return std::move(doc->root());
}

const std::vector<std::string>* Document::duplicates_of(const Value& object) const {
  if (!object.is_object()) return nullptr;
  const auto* key = object.get_ptr<const Value::object_t*>();
  for (const auto& [owner, names] : duplicates_) {
    if (owner == key) return &names;
  }
  return nullptr;
}

std::string write_compact(const Value& value) {
  return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

void append_compact(std::string& out, const Value& value) {
  nlohmann::detail::serializer<Value> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                             Value::error_handler_t::replace);
  writer.dump(value, /*pretty_print=*/false, /*ensure_ascii=*/false, /*indent_step=*/0);
}

std::string write_pretty(const Value& value) {
  return value.dump(2, ' ', false, Value::error_handler_t::replace);
}

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Copy one well-formed UTF-8 sequence; a malformed byte becomes U+FFFD.
      std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
      bool good = len != 0 && c <= 0xF4 && i + len <= text.size();
      for (std::size_t k = 1; good && k < len; ++k) {
        good = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
      }
      if (good && len >= 3) {
        const auto c1 = static_cast<unsigned char>(text[i + 1]);
        good = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0) &&
               !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
      }
      if (good) {
        out.append(text.substr(i, len));
        i += len;
      } else {
        out.append("\xEF\xBF\xBD");
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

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

std::string invalid_type(const Value& found, std::string_view expected, const Document* doc) {
  std::string message = "invalid type: ";
  message += type_name(found);
  message += ", expected ";
  message += expected;
  if (doc) message += doc->end_suffix();
  return message;
}

// --- RecordReader ---------------------------------------------------------------------------

RecordReader::RecordReader(const Value& value, const Document* doc, std::string_view record_name,
                           std::initializer_list<FieldSpec> fields)
    : doc_(doc), fields_(fields), slots_(fields_.size(), nullptr), first_missing_(fields_.size()) {
  bind(value, record_name);
}

RecordReader::RecordReader(Value& value, const Document* doc, std::string_view record_name,
                           std::initializer_list<FieldSpec> fields)
    : RecordReader(static_cast<const Value&>(value), doc, record_name, fields) {
  mutable_ = true;
}

void RecordReader::bind(const Value& value, std::string_view record_name) {
  const std::size_t n = fields_.size();
  if (value.is_object()) {
    if (doc_) {
      if (const auto* repeated = doc_->duplicates_of(value)) {
        for (const auto& name : *repeated) {
          for (const auto& field : fields_) {
            if (field.key == name) return fail("duplicate field `" + name + "`");
          }
        }
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      auto it = value.find(std::string(fields_[i].key));
      if (it != value.end()) slots_[i] = &*it;
    }
  } else if (value.is_array()) {
    const std::size_t size = value.size();
    if (size < n) {
      return fail("invalid length " + std::to_string(size) + ", expected " +
                  std::string(record_name) + " with " + std::to_string(n) + " elements");
    }
    if (size > n) {
      return fail("invalid length " + std::to_string(size) + ", expected fewer elements in array");
    }
    for (std::size_t i = 0; i < n; ++i) slots_[i] = &value[i];
  } else {
    fail("invalid type: " + std::string(type_name(value)) + ", expected " +
         std::string(record_name));
  }
}

void RecordReader::fail(std::string message_without_suffix) {
  if (!error_.empty()) return;
  error_ = std::move(message_without_suffix);
  if (doc_) error_ += doc_->end_suffix();
}

void RecordReader::adopt_error(std::string message) {
  if (error_.empty()) error_ = std::move(message);
}

const Value* RecordReader::slot(std::size_t field) {
  if (!error_.empty()) return nullptr;
  const Value* v = slots_.at(field);
  if (fields_[field].presence == kRequired && (!v || v->is_null())) {
    // A required field given as null counts as missing.
    first_missing_ = std::min(first_missing_, field);
    return nullptr;
  }
  return v;
}

void RecordReader::read(std::size_t field, std::string& out) {
  const Value* v = slot(field);
  if (!v) return;
  if (!v->is_string()) return adopt_error(invalid_type(*v, "a string", doc_));
  out = v->get_ref<const std::string&>();
}

void RecordReader::read(std::size_t field, std::optional<std::string>& out) {
  out.reset();
  const Value* v = slot(field);
  if (!v || v->is_null()) return;
  if (!v->is_string()) return adopt_error(invalid_type(*v, "a string", doc_));
  out = v->get_ref<const std::string&>();
}

void RecordReader::read(std::size_t field, std::optional<bool>& out) {
  out.reset();
  const Value* v = slot(field);
  if (!v || v->is_null()) return;
  if (!v->is_boolean()) return adopt_error(invalid_type(*v, "a boolean", doc_));
  out = v->get<bool>();
}

namespace {
// Reads an unsigned integer no larger than `max`; the error names the expected type.
std::optional<std::string> unsigned_error(const Value& v, std::uint64_t max,
                                          std::string_view expected) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= max) return std::nullopt;
  if (v.is_number_unsigned() || v.is_number_integer()) {
    return "invalid value: integer, expected " + std::string(expected);
  }
  return "invalid type: " + std::string(type_name(v)) + ", expected " + std::string(expected);
}
}  // namespace

void RecordReader::read(std::size_t field, std::uint32_t& out) {
  const Value* v = slot(field);
  if (!v) return;
  if (auto e = unsigned_error(*v, std::numeric_limits<std::uint32_t>::max(), "u32")) {
    return fail(*e);
  }
  out = static_cast<std::uint32_t>(v->get<std::uint64_t>());
}

void RecordReader::read(std::size_t field, std::uint64_t& out) {
  const Value* v = slot(field);
  if (!v) return;
  if (auto e = unsigned_error(*v, std::numeric_limits<std::uint64_t>::max(), "u64")) {
    return fail(*e);
  }
  out = v->get<std::uint64_t>();
}

void RecordReader::read_or(std::size_t field, std::uint32_t& out, std::uint32_t fallback) {
  if (!error_.empty()) return;
  if (!slots_.at(field)) {
    out = fallback;
    return;
  }
  read(field, out);
}

void RecordReader::take(std::size_t field, Value& out) {
  const Value* v = slot(field);
  if (!error_.empty()) return;
  if (!v) {
    out = nullptr;
  } else if (mutable_) {
    out = std::move(*const_cast<Value*>(v));
  } else {
    out = *v;
  }
}

const Value* RecordReader::nested(std::size_t field) {
  return slot(field);
}

bool RecordReader::finish() {
  if (error_.empty() && first_missing_ < fields_.size()) {
    fail("missing field `" + std::string(fields_[first_missing_].key) + "`");
  }
  return ok();
}

}  // namespace tallowfen::json
