/*
 * Writes synthetic JSON-lines transcripts, rollouts and a session catalog for the benchmarks. Each
 * writer owns one 64-bit Mersenne Twister seeded from the request. Its Sizes and Clock helpers
 * draw from that same generator, so every length, id and timestamp comes from one sequence. Lines
 * are built as strings and handed to a LineSink, which streams them through a 1 MB buffer and
 * counts bytes, lines and the longest line. The writers poll those counts to stop at the target
 * size, and put an optional long line, written in repeated pieces, about halfway or last.
 */
#include "log_generator.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>

#include "common/time_text.h"
#include "json/json.h"
#include "text_pool.h"

namespace tallowfen::bench {
namespace {

// Built on first call and shared by every writer; C++ makes the static's construction thread-safe.
const TextPool& pool() {
  static const TextPool instance;
  return instance;
}

std::string as_json(std::string_view text) {
  std::string out;
  // Leaves room for the two quotes and about one escape per 16 characters, e.g. 160 characters
  // reserve 172 bytes; more escapes just grow the string.
  out.reserve(text.size() + text.size() / 16 + 2);
  json::append_quoted(out, text);
  return out;
}

// `text` as the inside of a JSON string literal (without the quotes). Escaping goes character by
// character, so the escaped pieces of a text joined are the escaped text.
std::string escaped(std::string_view text) {
  std::string out = as_json(text);
  return out.substr(1, out.size() - 2);
}

std::string uuid_from(std::mt19937_64& random) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  // Two draws give 32 hex digits: digits 0 to 15 take the low nibbles of a, and 16 to 31 those of
  // b, each nibble shifted off after use.
  std::uint64_t a = random(), b = random();
  for (int i = 0; i < 32; ++i) {
    // Dashes before digits 8, 12, 16 and 20 give the 8-4-4-4-12 layout, 36 characters in all.
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    std::uint64_t& word = i < 16 ? a : b;
    char c = kHex[word & 0xF];
    word >>= 4;
    // Digit 12 becomes 4 and digit 16 one of 8, 9, a or b, the version and variant marks of a
    // random UUID; c % 4 uses the character code, e.g. '7' is 55 and gives 'b'.
    if (i == 12) c = '4';
    if (i == 16) c = kHex[8 + (c % 4)];
    out += c;
  }
  return out;
}

std::string base64ish(std::mt19937_64& random, std::size_t length) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out(length, 'A');
  // One draw per character, uniform over the 64 symbols since 64 divides 2^64; no padding is
  // added.
  for (char& c : out) c = kAlphabet[random() % 64];
  return out;
}

// Streams lines to a file and keeps the counts the benchmarks report.
class LineSink {
 public:
  explicit LineSink(const std::filesystem::path& path) : out_(path, std::ios::binary) {
    // buffer_ is declared before out_, so it exists when handed to the stream here and outlives
    // the stream's last flush when the sink is destroyed.
    out_.rdbuf()->pubsetbuf(buffer_.get(), kBufferSize);
  }
  bool ok() const { return static_cast<bool>(out_); }
  void line(const std::string& text) { long_line(text, {}, 0, {}); }
  // One line written in pieces, never held whole: `head`, `piece` as many times as makes the
  // line at least `length` bytes long (none when `piece` is empty), and `tail`.
  void long_line(std::string_view head, std::string_view piece, std::uint64_t length,
                 std::string_view tail) {
    // Counts head, tail and the line feed first, then adds whole pieces until the line reaches
    // length; e.g. head 100, tail 50, length 1000 and a 300-byte piece give three pieces and a
    // 1051-byte line.
    std::uint64_t bytes = head.size() + tail.size() + 1;
    write(head);
    for (; !piece.empty() && bytes < length; bytes += piece.size()) write(piece);
    write(tail);
    out_.put('\n');
    // The counts include each line feed, so after a good flush written().bytes is the file's size.
    written_.bytes += bytes;
    written_.lines += 1;
    written_.longest_line = std::max(written_.longest_line, bytes);
  }
  const WrittenLog& written() const { return written_; }
  Result<WrittenLog> finish(const std::filesystem::path& path) {
    out_.flush();
    if (!out_) return fail("cannot write " + path.string());
    return written_;
  }

 private:
  void write(std::string_view text) {
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  }

  static constexpr std::size_t kBufferSize = 1 << 20;
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kBufferSize);
  std::ofstream out_;
  WrittenLog written_;
};

// Draws the sizes of one log's texts. Most texts are a few kB; assistant texts often pass the
// 20,000-character cut; a few tool results run to several MB.
class Sizes {
 public:
  explicit Sizes(std::mt19937_64& random) : random_(random) {}
  std::size_t between(std::size_t low, std::size_t high) {
    // Inclusive range by modulo: between(3, 5) maps a draw to 3, 4 or 5.
    return low + static_cast<std::size_t>(random_() % (high - low + 1));
  }
  // Takes one draw each call; chance(35) is true for draws whose value mod 100 is 0 to 34.
  bool chance(unsigned percent) { return random_() % 100 < percent; }
  std::size_t prompt() { return between(80, 3000); }
  std::size_t assistant_text() { return chance(35) ? between(20000, 40000) : between(500, 12000); }
  std::size_t tool_input() { return chance(15) ? between(20000, 300000) : between(200, 8000); }
  std::size_t tool_result() {
    // About 1% of results are 1 to 4 MiB; of the rest, 20% are 20,000 to 200,000 bytes and the
    // others 100 to 12,000.
    if (chance(1)) return between(1 << 20, 4 << 20);
    return chance(20) ? between(20000, 200000) : between(100, 12000);
  }

 private:
  std::mt19937_64& random_;
};

class Clock {
 public:
  explicit Clock(std::int64_t start, std::mt19937_64& random) : millis_(start), random_(random) {}
  std::string next() {
    // Each next() moves time ahead 150 to 20,149 ms; now() reads it without moving.
    millis_ += 150 + static_cast<std::int64_t>(random_() % 20000);
    return utc_time_text(millis_);
  }
  std::string now() const { return utc_time_text(millis_); }

 private:
  std::int64_t millis_;
  std::mt19937_64& random_;
};

// A long text's repeated piece: a megabyte of the pool, escaped for a JSON string.
std::string long_piece(std::mt19937_64& random) {
  return escaped(pool().slice(random, 1 << 20));
}

// --- Claude Code transcripts ---------------------------------------------------------------

class ClaudeWriter {
 public:
  // random_ is declared before sizes_ and clock_, which keep references to it, so it is built
  // first and all three share one sequence of draws.
  ClaudeWriter(const LogRequest& request, LineSink& sink)
      : request_(request),
        random_(request.seed),
        sizes_(random_),
        clock_(request.start_millis, random_),
        sink_(sink) {}

  void write() {
    sink_.line(summary());
    // Zero long_line_bytes means no long line; otherwise it goes before the first turn that begins
    // at or past half the target size.
    bool long_line_done = request_.long_line_bytes == 0;
    // Turns are written whole, so the log ends at or past request.bytes, overshooting by up to one
    // turn plus the long line.
    while (sink_.written().bytes < request_.bytes) {
      if (!long_line_done && sink_.written().bytes >= request_.bytes / 2) {
        long_tool_result();
        long_line_done = true;
      }
      turn();
    }
    // A turn can jump from below half past the whole target, e.g. from 4.9 to 10.2 MB of a 10 MB
    // target, ending the loop before the check; the long line then goes last.
    if (!long_line_done) long_tool_result();
  }

 private:
  // The keys every user and assistant line starts with.
  std::string envelope(std::string_view type) {
    std::string out = "{\"parentUuid\":";
    // The first line after the summary has no parent; each later one names the uuid closing() gave
    // the line before it.
    out += parent_.empty() ? "null" : as_json(parent_);
    out += ",\"isSidechain\":false,\"userType\":\"external\",\"cwd\":" + as_json(request_.cwd);
    out += ",\"sessionId\":" + as_json(request_.session_id);
    out += ",\"version\":\"1.0.98\",\"gitBranch\":\"main\",\"type\":" + as_json(type);
    return out;
  }

  // The end of a line begun by envelope() + message: its uuid and time.
  std::string closing(const std::string* extra = nullptr) {
    // Setting parent_ here chains the next envelope to this line; the uuid is drawn before the
    // timestamp.
    parent_ = uuid_from(random_);
    std::string out = ",\"uuid\":" + as_json(parent_) + ",\"timestamp\":" + as_json(clock_.next());
    if (extra) out += *extra;
    out += '}';
    return out;
  }

  void finish(std::string& out, const std::string* extra = nullptr) {
    out += closing(extra);
    sink_.line(out);
  }

  // The leafUuid is fresh and names no written line; summary lines leave parent_ as it is.
  std::string summary() {
    return "{\"type\":\"summary\",\"summary\":" + as_json(pool().slice(random_, 60)) +
           ",\"leafUuid\":" + as_json(uuid_from(random_)) + "}";
  }

  void user_prompt() {
    std::string out = envelope("user");
    out += ",\"message\":{\"role\":\"user\",\"content\":";
    out += as_json(pool().slice(random_, sizes_.prompt()));
    out += '}';
    finish(out);
  }

  std::string assistant_head() {
    std::string out = envelope("assistant");
    out += ",\"message\":{\"id\":\"msg_" + base64ish(random_, 24) +
           "\",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"claude-sonnet-4\","
           "\"content\":[";
    return out;
  }

  void assistant_tail(std::string& out) {
    out += "],\"stop_reason\":null,\"stop_sequence\":null,\"usage\":{\"input_tokens\":" +
           std::to_string(sizes_.between(3, 40000)) +
           ",\"cache_creation_input_tokens\":" + std::to_string(sizes_.between(0, 9000)) +
           ",\"cache_read_input_tokens\":" + std::to_string(sizes_.between(0, 90000)) +
           ",\"output_tokens\":" + std::to_string(sizes_.between(1, 4000)) +
           ",\"service_tier\":\"standard\"}}";
    const std::string request_id = ",\"requestId\":\"req_" + base64ish(random_, 24) + "\"";
    finish(out, &request_id);
  }

  void assistant_thinking() {
    std::string out = assistant_head();
    out += "{\"type\":\"thinking\",\"thinking\":" +
           as_json(pool().slice(random_, sizes_.between(300, 5000))) +
           ",\"signature\":" + as_json(base64ish(random_, sizes_.between(200, 1200))) + "}";
    assistant_tail(out);
  }

  void assistant_text() {
    std::string out = assistant_head();
    out +=
        "{\"type\":\"text\",\"text\":" + as_json(pool().slice(random_, sizes_.assistant_text())) +
        "}";
    assistant_tail(out);
  }

  // A tool use with its input; returns the tool's name and id for the result.
  std::pair<std::string, std::string> assistant_tool_use() {
    static constexpr std::string_view kTools[] = {"Bash", "Read", "Edit", "Write", "Grep", "Task"};
    // Each of the six tools is equally likely; the file path takes its draw whatever tool is
    // picked.
    std::string tool(kTools[random_() % std::size(kTools)]);
    std::string id = "toolu_" + base64ish(random_, 24);
    std::string file = as_json(request_.cwd + "/src/" + std::string(pool().word(random_)) + ".cpp");
    std::string input;
    if (tool == "Bash") {
      input = "{\"command\":" + as_json(pool().slice(random_, sizes_.between(20, 400))) +
              ",\"description\":" + as_json(pool().slice(random_, 40)) + "}";
    } else if (tool == "Read") {
      input = "{\"file_path\":" + file + "}";
    } else if (tool == "Edit") {
      // Edit draws two separate sizes and uses half of each, so its old and new strings differ in
      // length.
      input = "{\"file_path\":" + file +
              ",\"old_string\":" + as_json(pool().slice(random_, sizes_.tool_input() / 2)) +
              ",\"new_string\":" + as_json(pool().slice(random_, sizes_.tool_input() / 2)) +
              ",\"replace_all\":false}";
    } else if (tool == "Write") {
      input = "{\"file_path\":" + file +
              ",\"content\":" + as_json(pool().slice(random_, sizes_.tool_input())) + "}";
    } else if (tool == "Grep") {
      input = "{\"pattern\":\"fn\\\\s+\\\\w+\",\"path\":" + as_json(request_.cwd) +
              ",\"output_mode\":\"content\",\"-n\":true,\"head_limit\":200}";
    } else {
      input = "{\"description\":" + as_json(pool().slice(random_, 30)) +
              ",\"prompt\":" + as_json(pool().slice(random_, sizes_.tool_input())) +
              ",\"subagent_type\":\"general-purpose\"}";
    }
    std::string out = assistant_head();
    out += "{\"type\":\"tool_use\",\"id\":\"" + id + "\",\"name\":\"" + tool +
           "\",\"input\":" + input + "}";
    assistant_tail(out);
    return {tool, id};
  }

  std::string tool_result_head(const std::string& id) {
    return envelope("user") + ",\"message\":{\"role\":\"user\",\"content\":[{\"tool_use_id\":\"" +
           id + "\",\"type\":\"tool_result\",\"content\":";
  }

  // The tool's answer, with the copy Claude Code keeps in toolUseResult.
  void tool_result(const std::string& tool, const std::string& id, std::size_t length,
                   bool with_copy) {
    const std::string text = pool().slice(random_, length);
    const std::string text_json = as_json(text);
    std::string out = tool_result_head(id);
    // Task results hold the text in a content array; every other tool's result is a bare string.
    if (tool == "Task") {
      out += "[{\"type\":\"text\",\"text\":" + text_json + "}]";
    } else {
      out += text_json;
    }
    out += ",\"is_error\":false}]}";
    std::string copy;
    // Read results repeat the text as a file copy, with numLines of length / 40 + 1, e.g. 4000
    // bytes give 101; other tools but Task repeat it as stdout, so those lines carry the text
    // twice.
    if (with_copy && tool == "Read") {
      copy = ",\"toolUseResult\":{\"type\":\"text\",\"file\":{\"filePath\":\"" + request_.cwd +
             "/src/main.cpp\",\"content\":" + text_json +
             ",\"numLines\":" + std::to_string(length / 40 + 1) +
             ",\"startLine\":1,\"totalLines\":" + std::to_string(length / 40 + 1) + "}}";
    } else if (with_copy && tool != "Task") {
      copy = ",\"toolUseResult\":{\"stdout\":" + text_json +
             ",\"stderr\":\"\",\"interrupted\":false,\"isImage\":false}";
    }
    finish(out, copy.empty() ? nullptr : &copy);
  }

  // A string tool result of about long_line_bytes in all, its text a piece of the pool repeated.
  void long_tool_result() {
    // The head ends with the quote that opens the content string, so the repeated pieces form that
    // string's inside and the tail's quote closes it. Its tool_use_id is drawn here and matches no
    // earlier tool use.
    const std::string head = tool_result_head("toolu_" + base64ish(random_, 24)) + '"';
    // closing() runs while the tail is built, so parent_ and the clock move before the pieces are
    // written, as for any other line.
    const std::string tail = "\",\"is_error\":false}]}" + closing();
    sink_.long_line(head, long_piece(random_), request_.long_line_bytes, tail);
  }

  void turn() {
    // A turn is a user prompt, one to six steps that may think (30%) or talk (50%) and always use
    // a tool and get its result, a closing text, and now and then (5%) a summary.
    user_prompt();
    for (std::size_t steps = sizes_.between(1, 6); steps > 0; --steps) {
      if (sizes_.chance(30)) assistant_thinking();
      if (sizes_.chance(50)) assistant_text();
      auto [tool, id] = assistant_tool_use();
      tool_result(tool, id, sizes_.tool_result(), true);
    }
    assistant_text();
    if (sizes_.chance(5)) sink_.line(summary());
  }

  const LogRequest& request_;
  std::mt19937_64 random_;
  Sizes sizes_;
  Clock clock_;
  LineSink& sink_;
  std::string parent_;
};

// --- Codex rollouts ------------------------------------------------------------------------

class CodexWriter {
 public:
  CodexWriter(const LogRequest& request, LineSink& sink)
      : request_(request),
        random_(request.seed),
        sizes_(random_),
        clock_(request.start_millis, random_),
        sink_(sink) {}

  void write() {
    session_meta();
    // Places its long line by the same rule as the transcript writer: halfway, or last if one turn
    // skips past half.
    bool long_line_done = request_.long_line_bytes == 0;
    while (sink_.written().bytes < request_.bytes) {
      if (!long_line_done && sink_.written().bytes >= request_.bytes / 2) {
        long_output();
        long_line_done = true;
      }
      turn();
    }
    if (!long_line_done) long_output();
  }

 private:
  void line(std::string_view type, const std::string& payload) {
    // line_head leaves the payload open after its key; the final brace closes the line's object.
    sink_.line(line_head(type) + payload + "}");
  }

  void session_meta() {
    // Its payload timestamp is the start time: the payload is built before line() calls line_head,
    // which then advances the clock for the line's own timestamp.
    line("session_meta",
         "{\"id\":" + as_json(request_.session_id) + ",\"timestamp\":" + as_json(clock_.now()) +
             ",\"cwd\":" + as_json(request_.cwd) +
             ",\"originator\":\"codex_cli_rs\",\"cli_version\":\"0.36.0\",\"instructions\":" +
             as_json(pool().slice(random_, sizes_.between(2000, 8000))) +
             ",\"git\":{\"commit_hash\":\"" + base64ish(random_, 40) +
             "\",\"branch\":\"main\",\"repository_url\":\"git@example.com:dev/project.git\"}}");
  }

  void turn_context() {
    line("turn_context", "{\"cwd\":" + as_json(request_.cwd) +
                             ",\"approval_policy\":\"on-request\",\"sandbox_policy\":{\"mode\":"
                             "\"workspace-write\",\"network_access\":false},\"model\":\"gpt-5-"
                             "codex\",\"effort\":\"medium\",\"summary\":\"auto\"}");
  }

  void message(std::string_view role, std::string_view element_type, std::size_t length) {
    // The text is escaped once and used in both lines, so each message's text appears twice in the
    // log.
    const std::string text = as_json(pool().slice(random_, length));
    line("response_item", "{\"type\":\"message\",\"role\":" + as_json(role) +
                              ",\"content\":[{\"type\":" + as_json(element_type) +
                              ",\"text\":" + text + "}]}");
    // The event stream repeats what was said.
    line("event_msg",
         role == "user" ? "{\"type\":\"user_message\",\"message\":" + text + ",\"kind\":\"plain\"}"
                        : "{\"type\":\"agent_message\",\"message\":" + text + "}");
  }

  void reasoning() {
    line("response_item",
         "{\"type\":\"reasoning\",\"summary\":[{\"type\":\"summary_text\",\"text\":" +
             as_json(pool().slice(random_, sizes_.between(200, 2000))) +
             "}],\"content\":null,\"encrypted_content\":\"gAAAAA" +
             base64ish(random_, sizes_.between(1000, 8000)) + "\"}");
  }

  std::string function_call() {
    const std::string id = "call_" + base64ish(random_, 24);
    std::string name, arguments;
    if (sizes_.chance(30)) {
      name = "apply_patch";
      // The arguments are JSON text that as_json quotes again below, so the patch text ends up
      // escaped twice.
      arguments = "{\"input\":" +
                  as_json("*** Begin Patch\n*** Update File: src/main.rs\n" +
                          pool().slice(random_, sizes_.tool_input()) + "\n*** End Patch") +
                  "}";
    } else {
      name = "shell";
      arguments = "{\"command\":[\"bash\",\"-lc\"," +
                  as_json(pool().slice(random_, sizes_.between(20, 600))) +
                  "],\"workdir\":" + as_json(request_.cwd) + ",\"timeout_ms\":120000}";
    }
    line("response_item", "{\"type\":\"function_call\",\"name\":" + as_json(name) +
                              ",\"arguments\":" + as_json(arguments) + ",\"call_id\":\"" + id +
                              "\"}");
    return id;
  }

  std::string line_head(std::string_view type) {
    return "{\"timestamp\":" + as_json(clock_.next()) + ",\"type\":" + as_json(type) +
           ",\"payload\":";
  }

  std::string output_head(const std::string& id) {
    return "{\"type\":\"function_call_output\",\"call_id\":\"" + id + "\",\"output\":";
  }
  // The rest of the output's JSON text after its output string.
  std::string output_metadata() {
    // The two closing braces end metadata and the output's JSON text; std::to_string prints six
    // decimals, e.g. 4521 gives 45.210000.
    return ",\"metadata\":{\"exit_code\":0,\"duration_seconds\":" +
           std::to_string(sizes_.between(1, 9000) / 100.0) + "}}";
  }

  void function_call_output(const std::string& id, std::size_t length) {
    // inner is the text of a JSON object, and as_json quotes it whole, so the output field is a
    // string holding JSON.
    const std::string inner =
        "{\"output\":" + as_json(pool().slice(random_, length)) + output_metadata();
    line("response_item", output_head(id) + as_json(inner) + "}");
  }

  void token_count() {
    line("event_msg",
         "{\"type\":\"token_count\",\"info\":{\"total_token_usage\":{\"input_tokens\":" +
             std::to_string(sizes_.between(1000, 900000)) +
             ",\"cached_input_tokens\":" + std::to_string(sizes_.between(0, 800000)) +
             ",\"output_tokens\":" + std::to_string(sizes_.between(10, 90000)) +
             "},\"model_context_window\":272000}}");
  }

  // A function call output of about long_line_bytes in all, its output text a piece of the pool
  // repeated. The output is quoted twice: inside the output's JSON text, then as that text.
  void long_output() {
    // The head opens the outer output string, then adds the inner text's opening escaped for that
    // string; since escaping goes character by character, the joined pieces equal the whole inner
    // text quoted. The piece, already escaped for the inner string, is escaped again, so each
    // quote in the pool becomes three backslashes and a quote.
    const std::string head = line_head("response_item") +
                             output_head("call_" + base64ish(random_, 24)) + '"' +
                             escaped("{\"output\":\"");
    // The tail closes the inner string and adds the metadata, escaped for the outer string; the
    // last quote and two braces end that string, the payload and the line.
    const std::string tail = escaped("\"" + output_metadata()) + "\"}}";
    sink_.long_line(head, escaped(long_piece(random_)), request_.long_line_bytes, tail);
  }

  void turn() {
    // A turn is a context line, a user message, one to six steps that may reason (60%) or reply
    // (30%) and always call a function, get its output and count tokens, then a final reply and
    // token count.
    turn_context();
    message("user", "input_text", sizes_.prompt());
    for (std::size_t steps = sizes_.between(1, 6); steps > 0; --steps) {
      if (sizes_.chance(60)) reasoning();
      if (sizes_.chance(30)) message("assistant", "output_text", sizes_.assistant_text());
      function_call_output(function_call(), sizes_.tool_result());
      token_count();
    }
    message("assistant", "output_text", sizes_.assistant_text());
    token_count();
  }

  const LogRequest& request_;
  std::mt19937_64 random_;
  Sizes sizes_;
  Clock clock_;
  LineSink& sink_;
};

}  // namespace

std::string random_uuid(std::uint64_t seed, std::uint64_t index) {
  // Folds seed and index into one generator seed, so the same pair always gives the same uuid;
  // seed 1 with index 0 seeds 1000003.
  std::mt19937_64 random(seed * 1000003 + index);
  return uuid_from(random);
}

Result<WrittenLog> write_claude_transcript(const std::filesystem::path& path,
                                           const LogRequest& request) {
  LineSink sink(path);
  if (!sink.ok()) return fail("cannot create " + path.string());
  ClaudeWriter(request, sink).write();
  // finish() flushes and checks the stream, so a failed write anywhere in the run is reported
  // here.
  return sink.finish(path);
}

Result<WrittenLog> write_codex_rollout(const std::filesystem::path& path,
                                       const LogRequest& request) {
  LineSink sink(path);
  if (!sink.ok()) return fail("cannot create " + path.string());
  CodexWriter(request, sink).write();
  return sink.finish(path);
}

Result<void> write_codex_catalog(const std::filesystem::path& path,
                                 const std::vector<CatalogSession>& newest, std::size_t lines,
                                 std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<std::string> out;
  // All lines are held so they can be shuffled before writing; when lines is no more than
  // newest.size(), only the newest sessions are written.
  out.reserve(std::max(lines, newest.size()));
  auto entry = [&](const std::string& id, const std::string& rollout, const std::string& time,
                   std::string_view source, bool deleted) {
    return "{\"session_id\":" + as_json(id) + ",\"rollout_path\":" + as_json(rollout) +
           ",\"created_at\":" + as_json(time) + ",\"last_event_at\":" + as_json(time) +
           ",\"cwd_real\":\"/home/dev/work/project\",\"git_branch\":\"main\",\"session_source\":" +
           as_json(source) + ",\"deleted\":" + (deleted ? "true" : "false") +
           ",\"title\":" + as_json(pool().slice(random, 50)) +
           ",\"model\":\"gpt-5-codex\",\"message_count\":" + std::to_string(random() % 400) + "}";
  };
  for (const auto& session : newest) {
    // The newest sessions use last_event_at for both of their times and are live cli sessions.
    out.push_back(
        entry(session.session_id, session.rollout_path, session.last_event_at, "cli", false));
  }
  // Older sessions: a year before the newest ones.
  for (std::size_t i = newest.size(); i < lines; ++i) {
    const std::string id = uuid_from(random);
    // Older session i is stamped i minutes past a fixed time, so later indexes are newer.
    const std::string time = utc_time_text(1717236000000 + static_cast<std::int64_t>(i) * 60000);
    // One draw in ten gives kind 0, the non-cli source, and one in ten kind 1, a deleted cli
    // session.
    const unsigned kind = random() % 10;
    out.push_back(entry(id, "sessions/2024/06/01/rollout-" + id + ".jsonl", time,
                        kind == 0 ? "vscode" : "cli", kind == 1));
  }
  // Shuffling with the same generator mixes the newest sessions in among the older ones.
  std::shuffle(out.begin(), out.end(), random);
  LineSink sink(path);
  if (!sink.ok()) return fail("cannot create " + path.string());
  for (const auto& line : out) sink.line(line);
  auto done = sink.finish(path);
  if (!done) return std::move(done).take_error();
  return {};
}

}  // namespace tallowfen::bench
