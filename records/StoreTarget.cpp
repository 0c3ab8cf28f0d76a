/*
 * Decides whether a text names a file or a PostgreSQL connection string, and keeps passwords out
 * of what messages show. Choose, SpoolPath and StationName take a non-empty setting before their
 * fallback. For passwords, SecretsOf picks the URI or keyword parser, and both yield the same
 * Secret list, in order of position. Masked uses the positions to blank the string itself;
 * Passwords uses the values, which Scrubbed then looks for in other messages.
 */
#include "records/StoreTarget.h"

#include "platform/Process.h"
#include "platform/SettingsFile.h"
#include "platform/UserFolders.h"

#include <cctype>
#include <utility>

namespace records {

namespace {

constexpr const char* MASK = "***";

bool IsUri(const std::string& text) { return text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0; }

// The cast is needed because std::isspace is undefined for a negative char, which a non-ASCII byte
// is where char is signed.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// keyword=value pairs, as libpq reads them: spaces around "=", a value
// either bare up to a space or in single quotes, a backslash taking the next
// character as it is.
bool IsKeywordString(const std::string& text) {
  // Only the first keyword is examined: letters or underscores, then "=". "host = x" passes, while
  // "./a=b" has no name before the "." and "records.sqlite" has no "=" after "records", so both
  // count as files.
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  const std::size_t start = i;
  while (i < text.size() && (std::isalpha(static_cast<unsigned char>(text[i])) != 0 || text[i] == '_')) ++i;
  if (i == start) return false;
  while (i < text.size() && IsSpace(text[i])) ++i;
  return i < text.size() && text[i] == '=';
}

// A part of a connection string that is a password: where it stands, and what it says.
struct Secret {
  // `at` and `length` cover the raw text, escapes and quotes included, while `value` is decoded,
  // so their lengths can differ: "p%41" has length 4 but the value "pA".
  std::size_t at;
  std::size_t length;
  std::string value;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%41" becomes 4 * 16 + 1 = 65, "A"; a "%" not followed by two hex digits is kept as it stands.
std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<Secret> UriSecrets(const std::string& text) {
  std::vector<Secret> secrets;
  const std::size_t start = text.find("://") + 3;
  // The user and password come before an "@" that precedes the first "/".
  const std::size_t at = text.find_first_of("@/", start);
  if (at != std::string::npos && text[at] == '@') {
    const std::size_t colon = text.find(':', start);
    if (colon < at)
      secrets.push_back({colon + 1, at - colon - 1, PercentDecoded(text.substr(colon + 1, at - colon - 1))});
  }
  const std::size_t query = text.find('?', start);
  // `p` stands on the "?" and then on each "&", so a parameter begins one past it and ends at the
  // next "&" or at the end of the text.
  for (std::size_t p = query; p != std::string::npos && p < text.size();) {
    const std::size_t begin = p + 1;
    const std::size_t end = std::min(text.find('&', begin), text.size());
    const std::size_t eq = text.find('=', begin);
    // An "=" at or beyond `end` belongs to a later parameter. The name is decoded before
    // comparing, so "pass%77ord" counts as well.
    if (eq < end && PercentDecoded(text.substr(begin, eq - begin)) == "password")
      secrets.push_back({eq + 1, end - eq - 1, PercentDecoded(text.substr(eq + 1, end - eq - 1))});
    p = end < text.size() ? end : std::string::npos;
  }
  return secrets;
}

// Declared ahead because it and NestedSecrets call each other. A dbname value is shorter than the
// text it came from, so the recursion ends.
std::vector<Secret> KeywordSecrets(const std::string& text);

// The secrets of a value that is itself a connection string (a dbname may be one).
void NestedSecrets(const std::string& value, std::size_t at, std::size_t length, std::vector<Secret>& secrets) {
  if (!IsUri(value) && !IsKeywordString(value)) return;
  const std::vector<Secret> inner = IsUri(value) ? UriSecrets(value) : KeywordSecrets(value);
  if (inner.empty()) return;
  // Escapes in the outer value move the inner positions: the whole value is masked.
  for (const Secret& s : inner) secrets.push_back({at, length, s.value});
}

std::vector<Secret> KeywordSecrets(const std::string& text) {
  std::vector<Secret> secrets;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i == text.size()) break;
    const std::size_t nameStart = i;
    while (i < text.size() && text[i] != '=' && !IsSpace(text[i])) ++i;
    const std::string name = text.substr(nameStart, i - nameStart);
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i == text.size() || text[i] != '=') {
      // Not a connection string libpq takes: mask all that follows a password's name.
      const std::size_t named = text.find("password", nameStart);
      if (named != std::string::npos) secrets.push_back({named, text.size() - named, text.substr(named)});
      break;
    }
    ++i;
    while (i < text.size() && IsSpace(text[i])) ++i;
    // The span starts at the opening quote and ends after the closing one, so password='a b' is
    // masked as password=***.
    const std::size_t valueStart = i;
    std::string value;
    const bool quoted = i < text.size() && text[i] == '\'';
    if (quoted) {
      ++i;
      while (i < text.size() && text[i] != '\'') {
        // Stepping over the backslash adds the next character as it is, so an escaped quote does
        // not end the value.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value += text[i++];
      }
      if (i < text.size()) ++i;
    } else {
      while (i < text.size() && !IsSpace(text[i])) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value += text[i++];
      }
    }
    if (name == "password")
      secrets.push_back({valueStart, i - valueStart, value});
    else if (name == "dbname")
      NestedSecrets(value, valueStart, i - valueStart, secrets);
  }
  return secrets;
}

std::vector<Secret> SecretsOf(const std::string& text) {
  if (IsUri(text)) return UriSecrets(text);
  return KeywordSecrets(text);
}

}  // namespace

StoreTarget StoreTarget::Of(const std::string& text) {
  StoreTarget target;
  target.text = text;
  target.kind = IsUri(text) || IsKeywordString(text) ? Kind::Postgres : Kind::File;
  return target;
}

StoreTarget StoreTarget::Choose(const std::string& option) {
  // An empty option or setting counts as not given, and the next source is tried.
  if (!option.empty()) return Of(option);
  std::string configured;
  if (platform::SettingsFile::Lookup("records", configured) && !configured.empty()) return Of(configured);
  return Of(DefaultPath());
}

std::string StoreTarget::DefaultPath() {
  const std::string folder = platform::DataFolder();
  if (folder.empty()) return {};
  return platform::StationFile(folder, "records.sqlite");
}

std::string StoreTarget::SpoolPath() {
  std::string configured;
  if (platform::SettingsFile::Lookup("spool", configured) && !configured.empty()) return configured;
  const std::string folder = platform::DataFolder();
  if (folder.empty()) return {};
  return platform::StationFile(folder, "spool.sqlite");
}

std::string StoreTarget::StationName() {
  std::string configured;
  if (platform::SettingsFile::Lookup("station", configured) && !configured.empty()) return configured;
  return platform::HostName();
}

std::string StoreTarget::Masked(const std::string& connection) {
  std::vector<Secret> secrets = SecretsOf(connection);
  std::string out = connection;
  // From the end, so that earlier positions still hold.
  for (auto s = secrets.rbegin(); s != secrets.rend(); ++s) {
    // A nested connection string's passwords share the one masked value.
    const bool sameValue = s + 1 != secrets.rend() && (s + 1)->at == s->at;
    // Secrets sharing a position are replaced once, at the first of them in the list; a second
    // replace would apply the old length to text that has already changed.
    if (!sameValue) out.replace(s->at, s->length, MASK);
  }
  return out;
}

std::vector<std::string> StoreTarget::Passwords(const std::string& connection) {
  std::vector<std::string> passwords;
  // Empty values are left out because Scrubbed would find an empty string at every position and go
  // on inserting masks without end.
  for (const Secret& s : SecretsOf(connection))
    if (!s.value.empty()) passwords.push_back(s.value);
  return passwords;
}

// Each search resumes 3 characters on, the length of MASK, so a password such as "*" is not found
// again in the mask just written.
std::string StoreTarget::Scrubbed(std::string message, const std::vector<std::string>& passwords) {
  for (const std::string& password : passwords)
    for (std::size_t at = message.find(password); at != std::string::npos; at = message.find(password, at + 3))
      message.replace(at, password.size(), MASK);
  return message;
}

}  // namespace records
