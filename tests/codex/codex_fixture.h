// A fake user for the Codex tests: HOME and XDG_DATA_HOME in a temporary folder, a Codex home
// with a catalog, rollout files, and builders for the JSON lines the Codex agent writes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "support/temp_dir.h"

namespace tallowfen::testing {

class CodexFixture : public ::testing::Test {
 protected:
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path data_home() const { return root_ / "data"; }
  std::filesystem::path codex_home(std::string_view name = ".code") const { return home() / name; }
  std::filesystem::path state_file() const {
    return data_home() / "tallowfen" / "agent" / "codex-ingest-state.json";
  }

  // Writes the catalog of `codex_home(name)` from whole lines (each gets a "\n").
  void write_catalog(const std::vector<std::string>& lines, std::string_view name = ".code") {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    write_catalog_bytes(text, name);
  }
  void write_catalog_bytes(std::string_view bytes, std::string_view name = ".code") {
    const auto path = codex_home(name) / "sessions" / "index" / "catalog.jsonl";
    std::filesystem::create_directories(path.parent_path());
    write_bytes(path, bytes);
  }
  // Writes a rollout file under the Codex home and gives its full path.
  std::filesystem::path write_rollout(const std::string& relative, std::string_view bytes,
                                      std::string_view name = ".code") {
    const auto path = codex_home(name) / relative;
    std::filesystem::create_directories(path.parent_path());
    write_bytes(path, bytes);
    return path;
  }

 private:
  TempDir root_;
  ScopedEnv home_env_{"HOME", (root_.path() / "home").string()};
  ScopedEnv data_env_{"XDG_DATA_HOME", (root_.path() / "data").string()};
};

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A catalog line of a command-line session.
inline std::string catalog_line(std::string_view session_id, std::string_view rollout_path,
                                std::string_view created_at, std::string_view extra_members = "") {
  json::Value line = {{"session_id", session_id},
                      {"rollout_path", rollout_path},
                      {"created_at", created_at},
                      {"session_source", "cli"}};
  std::string text = json::write_compact(line);
  if (!extra_members.empty()) {
    text.pop_back();
    text += ",";
    text += extra_members;
    text += "}";
  }
  return text;
}

// Rollout lines, each with its "\n".
inline std::string rollout_line(std::string_view timestamp, std::string_view type,
                                const json::Value& payload) {
  json::Value line = {{"timestamp", timestamp}, {"type", type}, {"payload", payload}};
  return json::write_compact(line) + "\n";
}
inline std::string message_line(std::string_view timestamp, std::string_view text,
                                std::string_view role = "user") {
  return rollout_line(
      timestamp, "response_item",
      {{"type", "message"},
       {"role", role},
       {"content", json::Value::array({{{"type", "input_text"}, {"text", text}}})}});
}
inline std::string session_meta_line(const json::Value& payload,
                                     std::string_view timestamp = "2025-01-01T00:00:00Z") {
  return rollout_line(timestamp, "session_meta", payload);
}
// `count` message lines, numbered from `first`.
inline std::string message_lines(int count, int first = 1) {
  std::string text;
  for (int i = first; i < first + count; ++i) {
    text += message_line("2025-01-01T00:00:00Z", "message " + std::to_string(i));
  }
  return text;
}

}  // namespace tallowfen::testing
