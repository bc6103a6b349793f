// The strict JSON reader: one recursive-descent pass over the text. A string's end is found with
// a quick look, then it is checked and decoded in one pass into a block of its raw length (which
// no decoding exceeds), and no token is copied on the way, so a value holding a string of many
// megabytes costs that string once beside the text. Nesting is limited, and faults are named
// without quoting input.
#include "json/scanner.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include "common/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallowfen::json {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// " at line L column C" after `consumed` bytes of `text`.
std::string position_suffix(std::string_view text, std::size_t consumed) {
  consumed = std::min(consumed, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  // Only a failed read names a position; memchr keeps it cheap for lines of many megabytes.
  const char* data = text.data();
  while (const void* found = std::memchr(data + line_start, '\n', consumed - line_start)) {
    ++line;
    line_start = static_cast<std::size_t>(static_cast<const char*>(found) - data) + 1;
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(consumed - line_start);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at `p` as a number, or -1.
long read_hex4(const char* p, const char* end) {
  if (end - p < 4) return -1;
  long value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(p[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Writes `code` as UTF-8 at `w` and returns the end of what it wrote.
char* put_utf8(char* w, std::uint32_t code) {
  if (code < 0x80) {
    *w++ = static_cast<char>(code);
  } else if (code < 0x800) {
    *w++ = static_cast<char>(0xC0 | (code >> 6));
    *w++ = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *w++ = static_cast<char>(0xE0 | (code >> 12));
    *w++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *w++ = static_cast<char>(0xF0 | (code >> 18));
    *w++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (code & 0x3F));
  }
  return w;
}

#if defined(__SSE2__)
// One bit per byte of the 64 at `p` that equals `c`.
std::uint64_t byte_mask(const char* p, char c) {
  const __m128i wanted = _mm_set1_epi8(c);
  std::uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    mask |= static_cast<std::uint64_t>(
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted))))
            << (16 * i);
  }
  return mask;
}
#endif

// The bytes of a block that a backslash escapes, from the block's backslashes: a byte is escaped
// when an odd number of backslashes stands right before it. `carry` says that the block's first
// byte is escaped by backslashes before the block, and gets the same for the next block. Each
// run of backslashes is summed with its first bit, which carries to the byte after the run: the
// run is odd when its start and that byte lie on different sides (even and odd positions).
std::uint64_t escaped_bytes(std::uint64_t backslashes, std::uint64_t& carry) {
  constexpr std::uint64_t kEven = 0x5555555555555555ull;
  constexpr std::uint64_t kOdd = ~kEven;
  const std::uint64_t escaped_first = carry;
  backslashes &= ~escaped_first;  // an escaped backslash escapes nothing
  const std::uint64_t starts = backslashes & ~(backslashes << 1);
  const std::uint64_t after_even_runs = (backslashes + (starts & kEven)) & ~backslashes;
  std::uint64_t sum = 0;
  carry = __builtin_add_overflow(backslashes, starts & kOdd, &sum) ? 1 : 0;
  const std::uint64_t after_odd_runs = sum & ~backslashes;
  return (after_even_runs & kOdd) | (after_odd_runs & kEven) | escaped_first;
}

// Where the string whose text starts at `p` seems to end: the first quote that no backslash
// escapes, or null. Only a quick look, sixty-four bytes at a time: the characters are checked as
// they are decoded.
const char* find_closing_quote(const char* p, const char* end) {
  std::uint64_t carry = 0;
#if defined(__SSE2__)
  while (end - p >= 64) {
    const std::uint64_t quotes = byte_mask(p, '"') & ~escaped_bytes(byte_mask(p, '\\'), carry);
    if (quotes != 0) return p + std::countr_zero(quotes);
    p += 64;
  }
#endif
  for (bool escaped = carry != 0; p < end; ++p) {
    if (escaped) {
      escaped = false;
    } else if (*p == '\\') {
      escaped = true;
    } else if (*p == '"') {
      return p;
    }
  }
  return nullptr;
}

// What the two-character escape "\\<letter>" stands for, by letter; 0 for letters that start no
// such escape.
constexpr std::array<char, 256> kShortEscapes = [] {
  std::array<char, 256> meanings{};
  constexpr std::string_view kLetters = "\"\\/bfnrt";
  constexpr std::string_view kMeanings = "\"\\/\b\f\n\r\t";
  for (std::size_t i = 0; i < kLetters.size(); ++i) {
    meanings[static_cast<unsigned char>(kLetters[i])] = kMeanings[i];
  }
  return meanings;
}();

char short_escape(const char* p, const char* end) {
  return end - p >= 2 ? kShortEscapes[static_cast<unsigned char>(p[1])] : '\0';
}

// One escape sequence, starting at its backslash.
struct Escape {
  std::size_t length = 0;  // bytes it takes in the text; 0 when it is malformed
  std::uint32_t code = 0;  // the character it stands for
  const char* fault = nullptr;
  const char* fault_at = nullptr;
};

Escape malformed(const char* fault, const char* at) {
  return Escape{0, 0, fault, at};
}

Escape read_escape(const char* p, const char* end) {
  if (end - p < 2) return malformed("invalid string: missing closing quote", end);
  if (const char meaning = short_escape(p, end)) {
    return Escape{2, static_cast<unsigned char>(meaning)};
  }
  if (p[1] != 'u') return malformed("invalid string: forbidden character after backslash", p + 2);
  const long first = read_hex4(p + 2, end);
  if (first < 0) {
    return malformed("invalid string: '\\u' must be followed by 4 hex digits",
                     p + std::min<std::ptrdiff_t>(6, end - p));
  }
  if (first >= 0xDC00 && first <= 0xDFFF) {
    return malformed("invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF", p + 6);
  }
  if (first < 0xD800 || first > 0xDBFF) return Escape{6, static_cast<std::uint32_t>(first)};
  const long second = end - p >= 12 && p[6] == '\\' && p[7] == 'u' ? read_hex4(p + 8, end) : -1;
  if (second < 0xDC00 || second > 0xDFFF) {
    return malformed("invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF",
                     p + std::min<std::ptrdiff_t>(12, end - p));
  }
  return Escape{12, 0x10000 + ((static_cast<std::uint32_t>(first) - 0xD800) << 10) +
                        (static_cast<std::uint32_t>(second) - 0xDC00)};
}

// For a number that from_chars finds out of range: whether it is too large, rather than too
// close to zero (which reads as zero). Such a number lies beyond about 1.8e308 or below about
// 2.5e-324, so its power of ten, known to within one, tells which.
bool too_large(std::string_view number) {
  std::size_t i = number[0] == '-' ? 1 : 0;
  long long power = 0;
  if (number[i] == '0') {
    // 0.000ddd: the zeros after the point.
    i += i + 1 < number.size() && number[i + 1] == '.' ? 2 : 1;
    for (; i < number.size() && number[i] == '0'; ++i) --power;
  } else {
    for (; i < number.size() && is_digit(number[i]); ++i) ++power;
  }
  if (const auto e = number.find_first_of("eE", i); e != std::string_view::npos) {
    i = e + 1;
    const bool negative = number[i] == '-';
    if (number[i] == '+' || number[i] == '-') ++i;
    long long exponent = 0;
    // Saturates far beyond any text length, so the sum keeps its sign.
    for (; i < number.size() && exponent < 1000000000000000; ++i) {
      exponent = exponent * 10 + (number[i] - '0');
    }
    power += negative ? -exponent : exponent;
  }
  return power > 0;
}

constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();

// An empty view may hold no address at all; the scanner's pointers, and the memchr that finds a
// fault's position, need a real one.
std::string_view with_address(std::string_view text) {
  return text.data() != nullptr ? text : std::string_view("", 0);
}

}  // namespace

Scanner::Scanner(std::string_view text, const ParseOptions& options)
    : begin_(with_address(text).data()),
      at_(begin_),
      end_(begin_ + text.size()),
      options_(options) {}

template <class Keep>
bool Scanner::object_value(Value& out, int depth, Keep&& keep) {
  out = Value::object();
  auto& members = *out.get_ptr<Value::object_t*>();
  return object(depth, [&](std::string_view name, int member_depth) {
    if (!keep(name)) return skip(member_depth);
    auto [it, inserted] = members.try_emplace(std::string(name));
    // The later value of a repeated key wins.
    if (!inserted) it->second = nullptr;
    return member_value(it->first, it->second, member_depth);
  });
}

bool Scanner::value(Value& out, int depth) {
  switch (peek()) {
    case '{':
      return object_value(out, depth, [](std::string_view) { return true; });
    case '[': {
      out = Value::array();
      auto& elements = *out.get_ptr<Value::array_t*>();
      return array(depth, [&](std::size_t, int element_depth) {
        return value(elements.emplace_back(), element_depth);
      });
    }
    case '"': {
      out = Value::string_t();
      const std::size_t limit = depth == 0 ? options_.top_string_limit : kWhole;
      return string_into(*out.get_ptr<Value::string_t*>(), limit);
    }
    case 't':
    case 'f':
    case 'n':
      return literal(out);
    case '\0':
      if (at_ == end_) return unexpected("'[', '{', or a literal");
      return fail_at(at_ + 1, "invalid literal");
    case ']':
    case '}':
    case ',':
    case ':':
      return unexpected("'[', '{', or a literal");
    default:
      if (*at_ == '-' || is_digit(*at_)) return number(out);
      return fail_at(at_ + 1, "invalid literal");
  }
}

// A member of the text's top object named in the options keeps only the start of a long string.
bool Scanner::member_value(std::string_view name, Value& out, int depth) {
  if (depth == 1 && peek() == '"' && !options_.limited_member.empty() &&
      name == options_.limited_member) {
    out = Value::string_t();
    return string_into(*out.get_ptr<Value::string_t*>(), options_.top_string_limit);
  }
  return value(out, depth);
}

bool Scanner::value_keeping(Value& out, int depth, std::span<const std::string_view> members) {
  if (members.empty() || peek() != '{') return value(out, depth);
  return object_value(out, depth, [members](std::string_view name) {
    return std::find(members.begin(), members.end(), name) != members.end();
  });
}

bool Scanner::skip(int depth) {
  switch (peek()) {
    case '{':
      return object(depth,
                    [this](std::string_view, int member_depth) { return skip(member_depth); });
    case '[':
      return array(depth, [this](std::size_t, int element_depth) { return skip(element_depth); });
    case '"': {
      const char* body_end = nullptr;
      bool escaped = false;
      return scan_string(body_end, escaped);
    }
    case 't':
    case 'f':
    case 'n': {
      Literal word{};
      return literal(word);
    }
    default: {
      if (peek() == '-' || is_digit(peek())) return skip_number();
      Value none;  // not a value: reading names the fault
      return value(none, depth);
    }
  }
}

bool Scanner::string(std::string& out) {
  return string_into(out, kWhole);
}

bool Scanner::decode_key(const char* start, std::string_view& out) {
  key_.clear();
  at_ = start - 1;
  if (!string_into(key_, kWhole)) return false;
  out = key_;
  return true;
}

// From `p`, the first byte of the string that is not plain ASCII.
bool Scanner::scan_string_rest(const char* p, const char*& body_end, bool& escaped) {
  escaped = false;
  for (;;) {
    if (p == end_) return fail_at(end_, "invalid string: missing closing quote");
    if (*p == '"') break;
    if (*p == '\\') {
      escaped = true;
      if (short_escape(p, end_)) {
        p = skip_plain_string_bytes(p + 2, end_);
        continue;
      }
    }
    std::uint32_t unused = 0;
    const std::size_t length = special_length(p, unused);
    if (length == 0) return false;
    p = skip_plain_string_bytes(p + length, end_);
  }
  body_end = p;
  at_ = p + 1;
  return true;
}

// Checks the escape, control character or non-ASCII character at `p` (inside a string, not its
// closing quote) and gives the bytes it takes, or 0 after failing. `code` gets what an escape
// stands for.
std::size_t Scanner::special_length(const char* p, std::uint32_t& code) {
  const auto c = static_cast<unsigned char>(*p);
  if (c == '\\') {
    const Escape e = read_escape(p, end_);
    if (e.length == 0) return fail_at(e.fault_at, e.fault), 0;
    code = e.code;
    return e.length;
  }
  if (c < 0x20) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string message = "invalid string: control character U+00";
    message += kHex[c >> 4];
    message += kHex[c & 0xF];
    message += " must be escaped";
    return fail_at(p + 1, std::move(message)), 0;
  }
  const std::size_t length = utf8_sequence_length(reinterpret_cast<const unsigned char*>(p),
                                                  reinterpret_cast<const unsigned char*>(end_));
  if (length == 0) return fail_at(p + 1, "invalid string: ill-formed UTF-8 byte"), 0;
  return length;
}

// Checks and decodes in one pass: plain bytes are copied sixteen at a time, into a block sized
// from a quick look for the closing quote (no decoded text is longer than its raw form), so a
// string of many megabytes costs its decoded copy once. Decoding stops at the first character
// boundary at or past `limit` bytes; the rest is still checked.
bool Scanner::string_into(std::string& out, std::size_t limit) {
  const char* const start = at_ + 1;
  // Most strings are plain ASCII: copied whole (or up to the limit, every byte a boundary).
  const char* const plain_end = skip_plain_string_bytes(start, end_);
  if (plain_end != end_ && *plain_end == '"') {
    out.append(start, std::min(static_cast<std::size_t>(plain_end - start), limit));
    at_ = plain_end + 1;
    return true;
  }
  // The plain bytes hold no quote and no backslash: the look for the close starts past them.
  const char* const close = find_closing_quote(plain_end, end_);
  if (close == nullptr) {
    const char* body_end = nullptr;
    bool escaped = false;
    return scan_string_rest(plain_end, body_end, escaped);  // names the fault
  }
  const auto raw = static_cast<std::size_t>(close - start);
  const bool cut = limit < raw;
  constexpr std::size_t kSlack = 16;  // whole sixteen-byte stores may pass the decoded end
  const std::size_t base = out.size();
  out.resize(base + (cut ? limit + 4 : raw) + kSlack);
  char* const first = out.data() + base;
  // The plain bytes are copied as they are (up to the limit, every one a boundary).
  const std::size_t prefix = std::min(static_cast<std::size_t>(plain_end - start), limit);
  std::memcpy(first, start, prefix);
  char* w = first + prefix;
  const char* p = start + prefix;
  // With a limit in reach the loop stops once it is passed; without, it only decodes.
  while (p < close) {
#if defined(__SSE2__)
    while (close - p >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), bytes);
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special_bytes(bytes)));
      const int plain = mask == 0 ? 16 : std::countr_zero(mask);
      p += plain;
      w += plain;
      if (plain < 16 || (cut && static_cast<std::size_t>(w - first) >= limit)) {
        break;
      }
    }
    if (p == close) break;
#endif
    if (cut && static_cast<std::size_t>(w - first) >= limit) break;
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c < 0x80 && c != '\\') {
      *w++ = *p++;
      continue;
    }
    if (c == '\\') {
      // Most escapes are of one letter: decoded here, the rest below.
      if (const char meaning = short_escape(p, end_)) {
        *w++ = meaning;
        p += 2;
        continue;
      }
    }
    std::uint32_t code = 0;
    const std::size_t length = special_length(p, code);
    if (length == 0) return false;
    if (c == '\\') {
      w = put_utf8(w, code);
    } else {
      for (std::size_t i = 0; i < length; ++i) *w++ = p[i];
    }
    p += length;
  }
  std::size_t kept = static_cast<std::size_t>(w - first);
  if (kept > limit) {
    // Plain bytes may have been copied past the limit: cut at the first character boundary there.
    kept = limit;
    while (kept < static_cast<std::size_t>(w - first) &&
           (static_cast<unsigned char>(first[kept]) & 0xC0) == 0x80) {
      ++kept;
    }
  }
  out.resize(base + kept);
  if (p < close) {
    const char* body_end = nullptr;
    bool escaped = false;
    return scan_string_rest(p, body_end, escaped);
  }
  at_ = close + 1;
  return true;
}

bool Scanner::number(Value& out) {
  const char* const start = at_;
  bool integer = false;
  if (!scan_number(integer)) return false;
  return convert_number(start, integer, out);
}

// Checks a number without keeping it: an integer of a few hundred digits is a double at worst,
// so only other numbers need converting to find one out of range.
bool Scanner::skip_number() {
  const char* const start = at_;
  bool integer = false;
  if (!scan_number(integer)) return false;
  if (integer && at_ - start <= 300) return true;
  Value unused;
  return convert_number(start, integer, unused);
}

bool Scanner::scan_number(bool& integer) {
  const char* p = at_;
  if (*p == '-') ++p;
  if (p == end_ || !is_digit(*p)) {
    return fail_at(past(p), "invalid number; expected digit after '-'");
  }
  if (*p == '0') {
    ++p;
  } else {
    while (p != end_ && is_digit(*p)) ++p;
  }
  integer = true;
  if (p != end_ && *p == '.') {
    integer = false;
    ++p;
    if (p == end_ || !is_digit(*p)) {
      return fail_at(past(p), "invalid number; expected digit after '.'");
    }
    while (p != end_ && is_digit(*p)) ++p;
  }
  if (p != end_ && (*p == 'e' || *p == 'E')) {
    integer = false;
    ++p;
    if (p != end_ && (*p == '+' || *p == '-')) {
      ++p;
      if (p == end_ || !is_digit(*p)) {
        return fail_at(past(p), "invalid number; expected digit after exponent sign");
      }
    } else if (p == end_ || !is_digit(*p)) {
      return fail_at(past(p), "invalid number; expected '+', '-', or digit after exponent");
    }
    while (p != end_ && is_digit(*p)) ++p;
  }
  at_ = p;
  return true;
}

// The number from `start` to the scanner. Integers stay exact when they fit: non-negative ones
// as u64, negative ones as i64; any other number is a double.
bool Scanner::convert_number(const char* start, bool integer, Value& out) {
  const char* const p = at_;
  if (integer) {
    if (*start == '-') {
      std::int64_t v = 0;
      if (std::from_chars(start, p, v).ec == std::errc()) {
        out = v;
        return true;
      }
    } else {
      std::uint64_t v = 0;
      if (std::from_chars(start, p, v).ec == std::errc()) {
        out = v;
        return true;
      }
    }
  }
  double v = 0;
  const auto [end, ec] = std::from_chars(start, p, v);
  if (ec == std::errc::result_out_of_range) {
    const std::string_view text(start, static_cast<std::size_t>(p - start));
    if (too_large(text)) return fail_at(p, "number out of range");
    v = *start == '-' ? -0.0 : 0.0;
  } else if (ec != std::errc() || end != p || !std::isfinite(v)) {
    return fail_at(p, "number out of range");
  }
  out = v;
  return true;
}

bool Scanner::literal(Value& out) {
  Literal word{};
  if (!literal(word)) return false;
  if (word == Literal::kNull) {
    out = nullptr;
  } else {
    out = word == Literal::kTrue;
  }
  return true;
}

bool Scanner::literal(Literal& out) {
  static constexpr std::string_view kWords[] = {"true", "false", "null"};
  out = *at_ == 't' ? Literal::kTrue : *at_ == 'f' ? Literal::kFalse : Literal::kNull;
  const std::string_view word = kWords[static_cast<int>(out)];
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (at_ + i == end_ || at_[i] != word[i]) return fail_at(past(at_ + i), "invalid literal");
  }
  at_ += word.size();
  return true;
}

bool Scanner::mismatch(int depth, std::string_view expected, std::string& problem) {
  std::string_view found;
  switch (peek()) {
    case '{':
      found = "map";
      break;
    case '[':
      found = "sequence";
      break;
    case '"':
      found = "string";
      break;
    case 't':
    case 'f':
      found = "boolean";
      break;
    case 'n':
      found = "null";
      break;
    default: {
      // Whether a number is an integer depends on its value, as in the generic value.
      Value number_value;
      if (!value(number_value, depth)) return false;
      problem = invalid_type(number_value, expected);
      return true;
    }
  }
  if (!skip(depth)) return false;
  problem = invalid_type(found, expected);
  return true;
}

bool Scanner::finish() {
  skip_space();
  if (at_ != end_) return fail_at(at_ + 1, "trailing characters");
  return true;
}

std::string Scanner::end_suffix() const {
  const char* end = end_;
  while (end != begin_ && is_json_space(end[-1])) --end;
  return position_suffix(std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)),
                         static_cast<std::size_t>(end - begin_));
}

// "unexpected <what is at at_>; expected <expected>", naming only the kind of token found.
bool Scanner::unexpected(std::string_view expected) {
  std::string found;
  if (at_ == end_) {
    found = "end of input";
  } else {
    switch (*at_) {
      case '[':
      case ']':
      case '{':
      case '}':
      case ':':
      case ',':
        found = {'\'', *at_, '\''};
        break;
      case '"':
        found = "string literal";
        break;
      case 't':
      case 'f':
      case 'n':
        found = "literal";
        break;
      default:
        found = *at_ == '-' || is_digit(*at_) ? "number literal" : "character";
    }
  }
  return fail_at(past(at_), "unexpected " + found + "; expected " + std::string(expected));
}

// Fails with `message` after the bytes up to `consumed_to`.
bool Scanner::fail_at(const char* consumed_to, std::string message) {
  error_ = std::move(message) +
           position_suffix(std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)),
                           static_cast<std::size_t>(consumed_to - begin_));
  return false;
}

namespace detail {

Error syntax_error(const Scanner& s, Fault* fault) {
  if (fault) *fault = Fault::kSyntax;
  return Error{s.error()};
}

Error content_error(std::string problem, const Scanner& s, Fault* fault) {
  if (fault) *fault = Fault::kContent;
  return Error{std::move(problem) + s.end_suffix()};
}

Error memory_error(std::string_view text, Fault* fault) {
  if (fault) *fault = Fault::kMemory;
  return Error{"memory ran out while reading a JSON text of " + std::to_string(text.size()) +
               " bytes"};
}

std::optional<Error> byte_order_mark_error(std::string_view text, Fault* fault) {
  if (!text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (fault) *fault = Fault::kSyntax;
  return Error{"expected value at line 1 column 1"};
}

}  // namespace detail

}  // namespace tallowfen::json
