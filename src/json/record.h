// Typed records read straight from JSON text into their structs, or from an already parsed value,
// by one declaration of their fields. Both readers apply the same rules, so a record reads alike
// from a file and from a page argument, and no generic value is built only to be copied out.
//
//   constexpr auto record_layout(json::RecordTag<StoredCredentials>) {
//     return json::layout("struct StoredCredentials",
//                         json::field("apiKey", &StoredCredentials::api_key),
//                         json::field("apiBase", &StoredCredentials::api_base), ...);
//   }
//   Result<StoredCredentials> read = json::read_record<StoredCredentials>(text);
//   Result<StoredCredentials> from_argument = json::read_record_value<StoredCredentials>(value);
//
// The layout sits beside the struct's reader and is found by argument-dependent lookup.
//
// Rules: unknown keys are ignored (their values are still checked as JSON); a declared key twice
// in one object rejects ("duplicate field `apiKey`"); a value of another type rejects ("invalid
// type: integer, expected a string"), null included for a member that is neither std::optional
// nor Value; a missing required key rejects ("missing field `orgId`", the first in field order).
// A declared duplicate is reported first, then the first field in field order that failed, then
// the first missing field. The array form holds every field in declared order ("invalid length
// 4, expected struct StoredCredentials with 5 elements"; too many: "invalid length 6, expected
// fewer elements in array"). Any other value: "invalid type: <type>, expected struct
// StoredCredentials". Errors read from text end with the position of the end of the text's value
// (" at line 1 column 40"), and a text that is not JSON gives the reader's syntax error instead.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "common/result.h"
#include "json/json.h"
#include "json/scanner.h"

namespace tallowfen::json {

template <class T>
struct RecordTag {};

template <class T>
concept Record = requires {
  record_layout(RecordTag<T>{});
};

namespace detail {
template <class T>
inline constexpr bool kTakesNull = false;
template <class T>
inline constexpr bool kTakesNull<std::optional<T>> = true;
template <>
inline constexpr bool kTakesNull<Value> = true;
}  // namespace detail

// One field: its key, the member it fills, whether a missing key rejects the record, and for a
// map member the error when one of the map's keys repeats (empty: the later value wins).
template <class Owner, class Member>
struct Field {
  std::string_view key;
  Member Owner::*member;
  bool required;
  std::string_view repeated_key_error;
  // For a Value member read from text: when not empty and the value is an object, only these of
  // its members are kept (the others are checked and dropped).
  std::span<const std::string_view> kept_members = {};

  constexpr Field keeping(std::span<const std::string_view> members) const {
    Field narrowed = *this;
    narrowed.kept_members = members;
    return narrowed;
  }
};

// Required unless the member takes null (std::optional, Value): those are absent when missing.
template <class Owner, class Member>
constexpr Field<Owner, Member> field(std::string_view key, Member Owner::*member) {
  return {key, member, !detail::kTakesNull<Member>, {}, {}};
}

// Keeps the member's own initial value when the key is missing; null still rejects.
template <class Owner, class Member>
constexpr Field<Owner, Member> field_with_default(std::string_view key, Member Owner::*member,
                                                  std::string_view repeated_key_error = {}) {
  return {key, member, false, repeated_key_error, {}};
}

template <class... Fields>
struct Layout {
  std::string_view name;  // as error texts name the record: "struct StoredCredentials"
  std::tuple<Fields...> fields;
};

template <class... Fields>
constexpr Layout<Fields...> layout(std::string_view name, Fields... fields) {
  return {name, std::tuple<Fields...>(fields...)};
}

template <Record T>
Result<T> read_record(std::string_view text, Fault* fault = nullptr);
// The same into a record made before, whose texts keep their storage for the new values (a
// reader of many lines allocates nothing per line that way); fields missing from the text get
// their initial values. On failure `out` holds no meaningful record.
template <Record T>
Result<void> read_record_into(std::string_view text, T& out, Fault* fault = nullptr);
template <Record T>
Result<T> read_record_value(const Value& value);

namespace detail {

template <class T>
inline constexpr bool kIsMap = false;
template <class V>
inline constexpr bool kIsMap<std::map<std::string, V>> = true;
template <class V>
inline constexpr bool kIsMap<std::unordered_map<std::string, V>> = true;

// Each kind of member, from text (false only when the text is not JSON; a value of the wrong
// kind is checked, dropped and described in `problem`) and from a value.
bool read_text(Scanner& s, int depth, std::string& out, std::string& problem);
bool read_text(Scanner& s, int depth, std::optional<std::string>& out, std::string& problem);
bool read_text(Scanner& s, int depth, std::optional<bool>& out, std::string& problem);
bool read_text(Scanner& s, int depth, std::uint32_t& out, std::string& problem);
bool read_text(Scanner& s, int depth, std::uint64_t& out, std::string& problem);
void read_value(const Value& v, std::string& out, std::string& problem);
void read_value(const Value& v, std::optional<std::string>& out, std::string& problem);
void read_value(const Value& v, std::optional<bool>& out, std::string& problem);
void read_value(const Value& v, std::uint32_t& out, std::string& problem);
void read_value(const Value& v, std::uint64_t& out, std::string& problem);
void read_value(const Value& v, Value& out, std::string& problem);

std::string duplicate_problem(std::string_view key);
std::string missing_problem(std::string_view key);
std::string length_problem(std::size_t found, std::string_view name, std::size_t fields);

// What reading one object or array of a record found, field by field.
template <std::size_t N>
struct Check {
  std::array<bool, N> seen{};
  std::array<std::string, N> problems{};
  std::string_view repeated;  // the first declared key given twice

  // The one problem the record reports: a repeated key, then the first failed field in field
  // order, then the first missing required field.
  std::string object_problem(const std::array<std::string_view, N>& keys,
                             const std::array<bool, N>& required) const {
    if (!repeated.empty()) return duplicate_problem(repeated);
    if (auto problem = first_problem(); !problem.empty()) return problem;
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && required[i]) return missing_problem(keys[i]);
    }
    return {};
  }

  std::string array_problem(std::string_view name, std::size_t count) const {
    if (count != N) return length_problem(count, name, N);
    return first_problem();
  }

  // The problem of the first field, in field order, that failed.
  std::string first_problem() const {
    for (const auto& problem : problems) {
      if (!problem.empty()) return problem;
    }
    return {};
  }
};

template <class Fields, class F, std::size_t... I>
bool with_field_at(const Fields& fields, std::size_t index, F&& f, std::index_sequence<I...>) {
  bool result = true;
  (void)((index == I ? (result = f(std::get<I>(fields)), true) : false) || ...);
  return result;
}

// Calls `f(field)` for the field at a run-time index.
template <class Fields, class F>
bool with_field(const Fields& fields, std::size_t index, F&& f) {
  return with_field_at(fields, index, f, std::make_index_sequence<std::tuple_size_v<Fields>>());
}

template <Record T>
bool read_text(Scanner& s, int depth, T& out, std::string& problem);
template <Record T>
void read_value(const Value& v, T& out, std::string& problem);

template <class T>
bool read_text(Scanner& s, int depth, std::optional<T>& out,
               std::string& problem) requires Record<T> {
  if (s.peek() == 'n') {
    out.reset();
    Scanner::Literal word{};
    return s.literal(word);
  }
  return read_text(s, depth, out.emplace(), problem);
}

template <class T>
void read_value(const Value& v, std::optional<T>& out, std::string& problem) requires Record<T> {
  if (v.is_null()) {
    out.reset();
  } else {
    read_value(v, out.emplace(), problem);
  }
}

template <class Map>
bool read_map_text(Scanner& s, int depth, Map& out, std::string& problem,
                   std::string_view repeated_key_error) {
  if (s.peek() != '{') return s.mismatch(depth, "a map", problem);
  out.clear();
  std::string first_problem;
  bool repeated = false;
  const bool ok = s.object(depth, [&](std::string_view key, int d) {
    std::string name(key);
    typename Map::mapped_type entry{};
    std::string entry_problem;
    if (!read_text(s, d, entry, entry_problem)) return false;
    if (!entry_problem.empty()) {
      if (first_problem.empty()) first_problem = std::move(entry_problem);
      return true;
    }
    // Of a repeated key the later value wins, unless repeats are refused.
    auto [it, inserted] = out.insert_or_assign(std::move(name), std::move(entry));
    repeated = repeated || !inserted;
    return true;
  });
  if (!ok) return false;
  problem = repeated && !repeated_key_error.empty() ? std::string(repeated_key_error)
                                                    : std::move(first_problem);
  return true;
}

template <class Map>
void read_map_value(const Value& v, Map& out, std::string& problem) {
  if (!v.is_object()) {
    problem = invalid_type(v, "a map");
    return;
  }
  for (const auto& [key, element] : v.items()) {
    typename Map::mapped_type entry{};
    read_value(element, entry, problem);
    if (!problem.empty()) return;
    out.insert_or_assign(key, std::move(entry));
  }
}

// `out` is the field's owner, or a struct made from it.
template <class Owner, class Member, class Out>
bool read_field_text(Scanner& s, int depth, const Field<Owner, Member>& field, Out& out,
                     std::string& problem) {
  if constexpr (kIsMap<Member>) {
    return read_map_text(s, depth, out.*field.member, problem, field.repeated_key_error);
  } else if constexpr (std::is_same_v<Member, Value>) {
    return s.value_keeping(out.*field.member, depth, field.kept_members);
  } else {
    return read_text(s, depth, out.*field.member, problem);
  }
}

template <class Owner, class Member, class Out>
void read_field_value(const Value& v, const Field<Owner, Member>& field, Out& out,
                      std::string& problem) {
  if constexpr (kIsMap<Member>) {
    read_map_value(v, out.*field.member, problem);
  } else {
    read_value(v, out.*field.member, problem);
  }
}

template <class T>
struct Shape {
  static constexpr auto kLayout = record_layout(RecordTag<T>{});
  static constexpr std::size_t kCount = std::tuple_size_v<decltype(kLayout.fields)>;
  static constexpr auto kKeys =
      std::apply([](const auto&... f) { return std::array<std::string_view, kCount>{f.key...}; },
                 kLayout.fields);
  static constexpr auto kRequired = std::apply(
      [](const auto&... f) { return std::array<bool, kCount>{f.required...}; }, kLayout.fields);

  static std::size_t index_of(std::string_view key) {
    // Length and first byte rule out nearly every other key before the bytes are compared.
    for (std::size_t i = 0; i < kCount; ++i) {
      if (kKeys[i].size() == key.size() && !key.empty() && kKeys[i][0] == key[0] &&
          kKeys[i] == key) {
        return i;
      }
    }
    return kCount;
  }

  // Gives every field that is not required and was not seen its initial value, so that a record
  // read into one made before holds nothing of the earlier one.
  static void reset_unseen(const std::array<bool, kCount>& seen, T& out) {
    [[maybe_unused]] static const T initial{};
    if (std::all_of(seen.begin(), seen.end(), [](bool s) { return s; })) return;
    for (std::size_t i = 0; i < kCount; ++i) {
      if (seen[i] || kRequired[i]) continue;
      with_field(kLayout.fields, i, [&](const auto& field) {
        out.*field.member = initial.*field.member;
        return true;
      });
    }
  }
};

template <Record T>
bool read_text(Scanner& s, int depth, T& out, std::string& problem) {
  using S = Shape<T>;
  Check<S::kCount> check;
  const char first = s.peek();
  if (first == '{') {
    const bool ok = s.object(depth, [&](std::string_view key, int d) {
      const std::size_t i = S::index_of(key);
      if (i == S::kCount) return s.skip(d);
      if (check.seen[i]) {
        if (check.repeated.empty()) check.repeated = S::kKeys[i];
        return s.skip(d);
      }
      check.seen[i] = true;
      return with_field(S::kLayout.fields, i, [&](const auto& field) {
        return read_field_text(s, d, field, out, check.problems[i]);
      });
    });
    if (!ok) return false;
    S::reset_unseen(check.seen, out);
    problem = check.object_problem(S::kKeys, S::kRequired);
    return true;
  }
  if (first == '[') {
    std::size_t count = 0;
    const bool ok = s.array(depth, [&](std::size_t i, int d) {
      ++count;
      if (i >= S::kCount) return s.skip(d);
      return with_field(S::kLayout.fields, i, [&](const auto& field) {
        return read_field_text(s, d, field, out, check.problems[i]);
      });
    });
    if (!ok) return false;
    problem = check.array_problem(S::kLayout.name, count);
    return true;
  }
  return s.mismatch(depth, S::kLayout.name, problem);
}

template <Record T>
void read_value(const Value& v, T& out, std::string& problem) {
  using S = Shape<T>;
  Check<S::kCount> check;
  if (v.is_object()) {
    for (std::size_t i = 0; i < S::kCount; ++i) {
      const auto it = v.find(S::kKeys[i]);
      if (it == v.end()) continue;
      check.seen[i] = true;
      with_field(S::kLayout.fields, i, [&](const auto& field) {
        read_field_value(*it, field, out, check.problems[i]);
        return true;
      });
    }
    problem = check.object_problem(S::kKeys, S::kRequired);
  } else if (v.is_array()) {
    for (std::size_t i = 0; i < S::kCount && i < v.size(); ++i) {
      with_field(S::kLayout.fields, i, [&](const auto& field) {
        read_field_value(v[i], field, out, check.problems[i]);
        return true;
      });
    }
    problem = check.array_problem(S::kLayout.name, v.size());
  } else {
    problem = invalid_type(v, S::kLayout.name);
  }
}

}  // namespace detail

template <Record T>
Result<void> read_record_into(std::string_view text, T& out, Fault* fault) {
  return detail::read_whole(text, {}, fault, [&out](Scanner& scanner, std::string& problem) {
    return detail::read_text(scanner, 0, out, problem);
  });
}

template <Record T>
Result<T> read_record(std::string_view text, Fault* fault) {
  T out{};
  if (auto read = read_record_into(text, out, fault); !read) return std::move(read).take_error();
  return out;
}

template <Record T>
Result<T> read_record_value(const Value& value) {
  T out{};
  std::string problem;
  detail::read_value(value, out, problem);
  if (!problem.empty()) return fail(std::move(problem));
  return out;
}

}  // namespace tallowfen::json
