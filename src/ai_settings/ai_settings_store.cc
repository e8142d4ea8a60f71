// AI settings on SQLite.
#include "ai_settings/ai_settings_store.h"

#include <cstdio>

#include "platform/data_protection.h"
#include "request/brisel_error.h"
#include "store/store_db.h"
#include "util/base64.h"
#include "util/clock.h"
#include "util/text.h"

namespace brisel::ai_settings {
namespace {

using store::SETTINGS_BUSY_TIMEOUT;

void create_schema(store::Database& db) {
  db.exec(R"(CREATE TABLE IF NOT EXISTS settings (
      key TEXT PRIMARY KEY,
      value TEXT NOT NULL,
      updated_at TEXT NOT NULL))");
}

// The protected bytes are binary and the column is text, hence base64. The prefix in front is how
// unseal() later tells a sealed value from a plain one.
std::string seal(const std::string& key) { return PROTECTED_PREFIX + base64_encode(platform::protect_data(key)); }

// The key a stored value stands for. A sealed value that this user cannot open (another
// user's database, a lost key file) reads as no key, so the user can enter it again.
std::optional<std::string> unseal(const std::string& stored) {
  std::string prefix = PROTECTED_PREFIX;
  // A plain key is returned as it stands and is not rewritten here; it becomes sealed the next
  // time the key is set.
  if (!stored.starts_with(prefix)) return stored;
  // Only the part after the 15 characters of the prefix is base64: "dvprotected:v1:QUJD" leaves
  // "QUJD", which decodes to the bytes "ABC".
  auto sealed = base64_decode(stored.substr(prefix.size()));
  if (!sealed) return std::nullopt;
  auto key = platform::unprotect_data(*sealed);
  // An empty key counts as none, so callers that test has_value() never take it for a usable key.
  if (key && key->empty()) return std::nullopt;
  return key;
}

void append_quoted(const std::string& text, std::string& out) {
  bool has_single = text.find('\'') != std::string::npos;
  // Double quotes are used only when the text holds a single quote and no double one: it's becomes
  // "it's", while a'b"c becomes 'a\'b"c'.
  char quote = has_single && text.find('"') == std::string::npos ? '"' : '\'';
  out += quote;
  // Bytes are read as unsigned so that those of multi-byte UTF-8 characters, 0x80 and above, are
  // copied unchanged. As signed values they would be negative and fall into the control character
  // branch.
  for (unsigned char c : text) {
    if (c == '\\' || c == static_cast<unsigned char>(quote))
      (out += '\\') += static_cast<char>(c);
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (c < 0x20 || c == 0x7F) {
      // Room for the backslash, the x, two digits and the terminator, 5 bytes; 0x1F is written as
      // \x1f.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += quote;
}

}  // namespace

Json _mask(const std::optional<std::string>& key) {
  if (!key) return nullptr;
  std::size_t length = utf8_length(*key);
  // Showing the last four of such a short key would reveal all of it. The test also keeps length -
  // 4 below from wrapping around.
  if (length <= 4) return "…";
  // Counted in characters, then turned into a byte offset, so a multi-byte character is not split:
  // "abcdeü" has 6 characters, the first 2 are dropped and "…cdeü" remains.
  return "…" + key->substr(utf8_prefix(*key, length - 4).size());
}

// Lists and objects call this function again for their members, so the recursion goes as deep as
// the value is nested. For example, ["a", ["b"]] becomes ['a', ['b']].
std::string python_repr(const Json& value) {
  std::string out;
  if (value.is_string()) {
    append_quoted(value.get<std::string>(), out);
  } else if (value.is_array()) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) out += (i ? ", " : "") + python_repr(value[i]);
    out += ']';
  } else if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : value.items()) {
      out += first ? "" : ", ";
      append_quoted(k, out);
      out += ": " + python_repr(v);
      first = false;
    }
    out += '}';
  } else {
    out = value_text(value);
  }
  return out;
}

AiSettingsStore::AiSettingsStore(std::filesystem::path db_file) : db_file_(std::move(db_file)) {
  store::storage_call([&] { store::create_store_file(db_file_, SETTINGS_BUSY_TIMEOUT, create_schema); });
}

std::optional<std::string> AiSettingsStore::read(const char* name) {
  return store::storage_call([&]() -> std::optional<std::string> {
    auto db = store::open_store_db(db_file_, SETTINGS_BUSY_TIMEOUT);
    store::Statement q(db, "SELECT value FROM settings WHERE key = ?");
    q.bind(1, name);
    if (!q.step()) return std::nullopt;
    std::string value = q.column_text(0);
    if (value.empty()) return std::nullopt;
    return value;
  });
}

void AiSettingsStore::write(const char* name, const std::string& value) {
  return store::storage_call([&]() -> void {
    auto db = store::open_store_db(db_file_, SETTINGS_BUSY_TIMEOUT);
    store::in_transaction(db, [&] {
      store::Statement q(db, "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?, ?, ?)");
      q.bind(1, name);
      q.bind(2, value);
      q.bind(3, utc_timestamp());
      q.exec();
    });
  });
}

void AiSettingsStore::erase(const char* name) {
  return store::storage_call([&]() -> void {
    auto db = store::open_store_db(db_file_, SETTINGS_BUSY_TIMEOUT);
    store::in_transaction(db, [&] {
      store::Statement q(db, "DELETE FROM settings WHERE key = ?");
      q.bind(1, name);
      q.exec();
    });
  });
}

std::optional<std::string> AiSettingsStore::get_key(const char* name) {
  auto stored = read(name);
  return stored ? unseal(*stored) : std::nullopt;
}

void AiSettingsStore::set_key(const char* name, const Json& value) {
  std::string key = clean_text(value, std::string::npos);
  // Clearing removes the row instead of sealing an empty text.
  if (key.empty()) return erase(name);
  write(name, seal(key));
}

// The methods without a provider in their name work on the Anthropic key, the others on the Gemini
// key.
std::optional<std::string> AiSettingsStore::get_api_key() { return get_key(API_KEY_SETTING); }
std::optional<std::string> AiSettingsStore::get_gemini_api_key() { return get_key(GEMINI_API_KEY_SETTING); }
Json AiSettingsStore::get_api_key_masked() { return _mask(get_api_key()); }
Json AiSettingsStore::get_gemini_api_key_masked() { return _mask(get_gemini_api_key()); }
// The key is really read and unsealed for this answer, so a stored key that cannot be opened
// reports false.
bool AiSettingsStore::has_api_key() { return get_api_key().has_value(); }
bool AiSettingsStore::has_gemini_api_key() { return get_gemini_api_key().has_value(); }
void AiSettingsStore::set_api_key(const Json& value) { set_key(API_KEY_SETTING, value); }
void AiSettingsStore::set_gemini_api_key(const Json& value) { set_key(GEMINI_API_KEY_SETTING, value); }

std::string AiSettingsStore::get_provider() {
  std::string value = read(PROVIDER_SETTING).value_or("");
  // A missing or unknown stored provider falls back to the default instead of failing. The
  // comparison is exact, including case.
  for (const char* p : VALID_PROVIDERS)
    if (value == p) return value;
  return DEFAULT_PROVIDER;
}

void AiSettingsStore::set_provider(const Json& value) {
  std::string provider = clean_text(value, std::string::npos);
  for (const char* p : VALID_PROVIDERS)
    if (provider == p) return write(PROVIDER_SETTING, provider);
  // The message quotes the value as it was passed in, not the trimmed one, so " foo " appears with
  // its spaces.
  throw BriselError("Ungültiger KI-Anbieter: " + python_repr(value));
}

Json AiSettingsStore::settings() {
  // Takes a key already read, so has_api_key and the mask come from the same read and cannot
  // disagree. The key itself does not enter the result.
  auto record = [](const std::optional<std::string>& key) {
    return Json{{"has_api_key", key.has_value()}, {"api_key_masked", _mask(key)}};
  };
  Json providers = Json::object();
  providers["anthropic"] = record(get_api_key());
  providers["gemini"] = record(get_gemini_api_key());
  return Json{{"provider", get_provider()}, {"providers", std::move(providers)}};
}

}  // namespace brisel::ai_settings
