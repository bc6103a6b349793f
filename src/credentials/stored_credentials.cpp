/*
 * Maps StoredCredentials to and from JSON. Reading goes through the record layout; writing goes
 * through members(), which lists the five fields with absent optionals as null pointers, and
 * append_record, which both the record writers and the load answer use. write_record checks every
 * present value for UTF-8 before building any text, so a failing write gives no partial output.
 */
#include "credentials/stored_credentials.h"

#include <array>
#include <utility>

#include "common/utf8.h"
#include "json/record.h"

namespace tallowfen {

// members() lists the same keys by hand for writing; renaming one here but not there would write
// records that no longer read back.
constexpr auto record_layout(json::RecordTag<StoredCredentials>) {
  return json::layout("struct StoredCredentials",
                      json::field("apiKey", &StoredCredentials::api_key),
                      json::field("apiBase", &StoredCredentials::api_base),
                      json::field("orgId", &StoredCredentials::org_id),
                      json::field("orgName", &StoredCredentials::org_name),
                      json::field("storedAt", &StoredCredentials::stored_at));
}

namespace {

struct Member {
  std::string_view key;
  const std::string* value;  // null when the optional field is absent
};

// The pointers point into `c`, so the array is only good while `c` lives.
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
  // Example: api_key "k", org_id "o", stored_at "t", no optionals, compact gives
  // {"apiKey":"k","orgId":"o","storedAt":"t"}.
  out += pretty ? "{\n" : "{";
  bool first = true;
  for (const Member& m : members(c)) {
    if (!m.value) continue;
    // Since absent members are skipped, a comma goes before each written member but the first.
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
  return json::read_record<StoredCredentials>(text);
}

Result<StoredCredentials> stored_credentials_from_value(const json::Value& value) {
  return json::read_record_value<StoredCredentials>(value);
}

Result<std::string> write_compact(const StoredCredentials& credentials) {
  return write_record(credentials, false);
}

Result<std::string> write_pretty(const StoredCredentials& credentials) {
  return write_record(credentials, true);
}

std::string_view location_text(CredentialLocation location) {
  // Any value but kSecure reads as "fallback".
  return location == CredentialLocation::kSecure ? "secure" : "fallback";
}

// Each absent part is written as null, so nothing loaded gives {"credentials":null,"source":null}.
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
