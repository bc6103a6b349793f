// The pairing record (API key, server base, organisation) and the JSON answers of the three
// credential commands: how each is read and written, key order and omissions included.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "json/json.h"

namespace tallowfen {

// The native side never inspects the values: what was read is written back unchanged.
struct StoredCredentials {
  std::string api_key;
  std::optional<std::string> api_base;
  std::string org_id;
  std::optional<std::string> org_name;
  std::string stored_at;  // the page's ISO-8601 UTC time

  friend bool operator==(const StoredCredentials&, const StoredCredentials&) = default;
};

// Reads one JSON text: the vault secret or the fallback file. Duplicate declared keys reject
// the record; errors end with the position and never quote the text.
Result<StoredCredentials> parse_stored_credentials(std::string_view text);
// Reads the already parsed `credentials` argument of `save_credentials`.
Result<StoredCredentials> stored_credentials_from_value(const json::Value& value);

// Keys in declared order, absent optional fields left out. Compact is the vault secret, pretty
// the fallback file. They fail only on a field that is not UTF-8 (it could not be read back).
Result<std::string> write_compact(const StoredCredentials& credentials);
Result<std::string> write_pretty(const StoredCredentials& credentials);

// Where a record was found or stored: the vault ("secure") or the fallback file ("fallback").
enum class CredentialLocation { kSecure, kFallback };
std::string_view location_text(CredentialLocation location);

// The answer of `load_credentials`: both members set, or both absent (nothing readable stored).
struct LoadCredentialsResult {
  std::optional<StoredCredentials> credentials;
  std::optional<CredentialLocation> source;
};

// The answer of a successful `save_credentials`.
struct SaveCredentialsResult {
  CredentialLocation location;
};

// The commands' answers as compact JSON: {"credentials":…,"source":…} and {"location":…}.
std::string write_compact(const LoadCredentialsResult& result);
std::string write_compact(const SaveCredentialsResult& result);

}  // namespace tallowfen
