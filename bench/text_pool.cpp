/*
 * Builds one fixed text pool, paragraphs of prose with occasional non-ASCII words mixed with
 * fenced code blocks, and cuts random slices from it that never split a UTF-8 character. The
 * constructor fills the pool once from a fixed seed, so every pool holds the same text. The slices
 * and words then depend only on the generator the caller passes in.
 */
#include "text_pool.h"

#include <array>

namespace tallowfen::bench {
namespace {

// Filling stops at the first paragraph or block that passes this size, so the pool ends a little
// over 4 MiB.
constexpr std::size_t kPoolBytes = 4 << 20;

constexpr std::array<std::string_view, 96> kWords = {
    "the",       "a",         "function",   "returns", "value",   "when",     "file",
    "error",     "test",      "should",     "we",      "can",     "this",     "that",
    "update",    "config",    "module",     "server",  "request", "response", "cursor",
    "offset",    "line",      "buffer",     "parse",   "JSON",    "string",   "array",
    "object",    "key",       "index",      "build",   "compile", "link",     "header",
    "source",    "branch",    "commit",     "merge",   "rebase",  "diff",     "patch",
    "review",    "change",    "fix",        "bug",     "issue",   "feature",  "refactor",
    "rename",    "move",      "delete",     "create",  "read",    "write",    "open",
    "close",     "lock",      "thread",     "async",   "await",   "promise",  "callback",
    "event",     "handler",   "listener",   "state",   "store",   "reducer",  "component",
    "render",    "layout",    "style",      "theme",   "token",   "session",  "user",
    "assistant", "tool",      "result",     "output",  "input",   "argument", "parameter",
    "type",      "interface", "class",      "struct",  "enum",    "trait",    "impl",
    "crate",     "package",   "dependency", "version", "release"};

// About one word in 40 comes from here, putting multi-byte UTF-8 characters into the prose.
constexpr std::array<std::string_view, 10> kUnicodeWords = {
    "café", "naïve", "über", "—", "“quoted”", "日本語", "中文", "🚀", "Ωmega", "résumé"};

// Quotes, backslashes, tabs and an empty line all appear among these lines.
constexpr std::array<std::string_view, 24> kCodeLines = {
    "#include \"ingest/line_reader.h\"",
    "static const char* kPath = \"C:\\\\Users\\\\dev\\\\project\\\\src\";",
    "\tif (offset > length) { offset = 0; }",
    "\t\treturn fail(\"Failed to read file: \" + error);",
    "for (std::size_t i = 0; i < lines.size(); ++i) {",
    "    const auto& [key, value] = *it;",
    "def parse_line(line: str) -> dict:",
    "    return json.loads(line.strip())",
    "const result = await fetch(`${base}/api/sessions/ingest`, { method: 'POST' });",
    "export function render({ events }: Props) { return <List items={events} />; }",
    "fn main() -> Result<(), Box<dyn Error>> {",
    "    let re = Regex::new(r\"^\\s*(\\w+)\\s*=\\s*\\\"(.*)\\\"$\")?;",
    "SELECT id, created_at FROM sessions WHERE deleted = false ORDER BY created_at DESC;",
    "git log --oneline --decorate | head -n 20",
    "$ cargo test -- --nocapture 2>&1 | tee out.log",
    "  \"compilerOptions\": { \"strict\": true, \"target\": \"ES2022\" },",
    "}",
    "",
    "// TODO: handle the case where the writer has not finished the last line",
    "printf(\"%s\\t%d\\n\", name, count);",
    "    assert_eq!(parsed.offset, 4096, \"cursor moved past the batch\");",
    "catch (const std::exception& e) { std::cerr << e.what() << '\\n'; }",
    "<div className=\"panel\" style={{ display: 'flex' }}>",
    "\tpath = os.path.join(home, \".codex\", \"sessions\")"};

// UTF-8 continuation bytes have the bit pattern 10xxxxxx; a slice may neither start nor end on
// one.
bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

// Seed 42 makes the pool the same on every run. Each unit is a code block one time in three: 3 to
// 32 lines between ``` fences. Otherwise it is a paragraph of 2 to 7 sentences of 5 to 19 words.
TextPool::TextPool() {
  std::mt19937_64 random(42);
  auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  text_.reserve(kPoolBytes + 4096);
  while (text_.size() < kPoolBytes) {
    if (pick(3) == 0) {
      // A code block.
      text_ += "```\n";
      for (std::size_t n = 3 + pick(30); n > 0; --n) {
        text_ += kCodeLines[pick(kCodeLines.size())];
        text_ += '\n';
      }
      text_ += "```\n\n";
      continue;
    }
    // A paragraph of prose.
    for (std::size_t sentences = 2 + pick(6); sentences > 0; --sentences) {
      for (std::size_t words = 5 + pick(15); words > 0; --words) {
        text_ +=
            pick(40) == 0 ? kUnicodeWords[pick(kUnicodeWords.size())] : kWords[pick(kWords.size())];
        // Only the last word of a sentence gets ". "; any other word is followed by ", " one time
        // in ten, otherwise by a space.
        text_ += words > 1 ? (pick(10) == 0 ? ", " : " ") : ". ";
      }
    }
    text_ += "\n\n";
  }
}

// Appends pieces of at most half the pool until the length is reached, so a long slice repeats
// pool text. For 5,000,000 bytes this takes two pieces of about 2,097,152 bytes and a third of
// about 805,696. Each piece can grow by a few bytes to reach character boundaries, so the result
// can run slightly past `length`. A length of zero gives an empty string.
std::string TextPool::slice(std::mt19937_64& random, std::size_t length) const {
  std::string out;
  out.reserve(length + 8);
  while (out.size() < length) {
    const std::size_t want = std::min(length - out.size(), text_.size() / 2);
    // The start is below size − want, so the unadjusted end stays inside the pool; it is then
    // moved back onto a lead byte.
    std::size_t begin = random() % (text_.size() - want);
    while (begin > 0 && is_continuation(text_[begin])) --begin;
    std::size_t end = begin + want;
    while (end < text_.size() && is_continuation(text_[end])) ++end;
    out.append(text_, begin, end - begin);
  }
  return out;
}

// Returns only the plain ASCII words, never the non-ASCII ones.
std::string_view TextPool::word(std::mt19937_64& random) const {
  return kWords[random() % kWords.size()];
}

}  // namespace tallowfen::bench
