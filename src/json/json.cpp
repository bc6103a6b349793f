// What the generic value forgets (kept by the document), type names for error texts, and the
// typed record reader. The text reader is parser.cpp, the writers writer.cpp.
#include "json/json.h"

#include <algorithm>
#include <limits>
#include <string>

namespace tallowfen::json {

const std::vector<std::string>* Document::duplicates_of(const Value& object) const {
  if (!object.is_object()) return nullptr;
  const auto* key = object.get_ptr<const Value::object_t*>();
  for (const auto& [owner, names] : duplicates_) {
    if (owner == key) return &names;
  }
  return nullptr;
}

bool Document::is_cut(const Value& value) const {
  if (!value.is_string()) return false;
  const auto* text = value.get_ptr<const std::string*>();
  return std::find(cut_strings_.begin(), cut_strings_.end(), text) != cut_strings_.end();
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
      auto it = value.find(fields_[i].key);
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
