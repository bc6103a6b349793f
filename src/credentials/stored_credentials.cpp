#include "credentials/stored_credentials.h"

#include <array>
#include <utility>

#include "common/utf8.h"

namespace tallowfen {
namespace {

constexpr std::string_view kRecordName = "struct StoredCredentials";

Result<StoredCredentials> read_record(const json::Value& value, const json::Document* doc) {
  json::RecordReader reader(value, doc, kRecordName,
                            {{"apiKey", json::kRequired},
                             {"apiBase", json::kOptional},
                             {"orgId", json::kRequired},
                             {"orgName", json::kOptional},
                             {"storedAt", json::kRequired}});
  StoredCredentials record;
  reader.read(0, record.api_key);
  reader.read(1, record.api_base);
  reader.read(2, record.org_id);
  reader.read(3, record.org_name);
  reader.read(4, record.stored_at);
  if (!reader.finish()) return reader.take_error();
  return record;
}

struct Member {
  std::string_view key;
  const std::string* value;  // null when the optional field is absent
};

std::array<Member, 5> members(const StoredCredentials& c) {
  auto optional = [](const std::optional<std::string>& v) { return v ? &*v : nullptr; };
  return {{{"apiKey", &c.api_key},
           {"apiBase", optional(c.api_base)},
           {"orgId", &c.org_id},
           {"orgName", optional(c.org_name)},
           {"storedAt", &c.stored_at}}};
}

// Compact: {"k":"v",...}. Pretty: one member a line, two-space indent, no final line end.
void append_record(std::string& out, const StoredCredentials& c, bool pretty) {
  out += pretty ? "{\n" : "{";
  bool first = true;
  for (const Member& m : members(c)) {
    if (!m.value) continue;
    if (!first) out += pretty ? ",\n" : ",";
    first = false;
    if (pretty) out += "  ";
    json::append_quoted(out, m.key);
    out += pretty ? ": " : ":";
    json::append_quoted(out, *m.value);
  }
  out += pretty ? "\n}" : "}";
}

Result<std::string> write_record(const StoredCredentials& c, bool pretty) {
  for (const Member& m : members(c)) {
    // Names the field only: the value may be the key.
    if (m.value && !is_valid_utf8(*m.value)) {
      return fail("field `" + std::string(m.key) + "` is not valid UTF-8");
    }
  }
  std::string out;
  append_record(out, c, pretty);
  return out;
}

}  // namespace

Result<StoredCredentials> parse_stored_credentials(std::string_view text) {
  auto doc = json::parse_document(text);
  if (!doc) return std::move(doc).take_error();
  return read_record(doc->root(), &*doc);
}

Result<StoredCredentials> stored_credentials_from_value(const json::Value& value) {
  return read_record(value, nullptr);
}

Result<std::string> write_compact(const StoredCredentials& credentials) {
  return write_record(credentials, false);
}

Result<std::string> write_pretty(const StoredCredentials& credentials) {
  return write_record(credentials, true);
}

std::string_view location_text(CredentialLocation location) {
  return location == CredentialLocation::kSecure ? "secure" : "fallback";
}

std::string write_compact(const LoadCredentialsResult& result) {
  std::string out = "{\"credentials\":";
  if (result.credentials) {
    append_record(out, *result.credentials, false);
  } else {
    out += "null";
  }
  out += ",\"source\":";
  if (result.source) {
    json::append_quoted(out, location_text(*result.source));
  } else {
    out += "null";
  }
  out += "}";
  return out;
}

std::string write_compact(const SaveCredentialsResult& result) {
  std::string out = "{\"location\":";
  json::append_quoted(out, location_text(result.location));
  out += "}";
  return out;
}

}  // namespace tallowfen
