// AiSettingsStore: the AI provider and the user's API keys in the table `settings` of the
// data file. Keys are stored sealed by the platform's per-user data protection.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "store/data_dir.h"
#include "util/json.h"

namespace brisel::ai_settings {

inline constexpr const char* API_KEY_SETTING = "anthropic_api_key";
inline constexpr const char* GEMINI_API_KEY_SETTING = "gemini_api_key";
inline constexpr const char* PROVIDER_SETTING = "ai_provider";
inline constexpr const char* VALID_PROVIDERS[] = {"anthropic", "gemini"};
inline constexpr const char* DEFAULT_PROVIDER = "anthropic";
// Marks a sealed value; a value without it is an unprotected key of an older database.
inline constexpr const char* PROTECTED_PREFIX = "dvprotected:v1:";

// The masked form: null for no key, "…" for 1 to 4 characters, else "…" and the last four.
Json _mask(const std::optional<std::string>& key);

// Python's repr of a JSON value (strings in quotes as Python writes them).
std::string python_repr(const Json& value);

// Each operation opens its own connection (busy timeout 5 s) and changes in one transaction.
// Failures: BriselError (400) for an invalid provider; StorageError (500) for a failure of
// the database; std::filesystem::filesystem_error and std::runtime_error of the data
// protection for the rest. No message ever holds a key.
class AiSettingsStore {
 public:
  explicit AiSettingsStore(std::filesystem::path db_file = store::default_database_path());

  // The key in clear, for the lookups only; none when absent or not readable by this user.
  std::optional<std::string> get_api_key();
  std::optional<std::string> get_gemini_api_key();
  Json get_api_key_masked();
  Json get_gemini_api_key_masked();
  bool has_api_key();
  bool has_gemini_api_key();
  // Stores the value trimmed and sealed; an empty result deletes the key.
  void set_api_key(const Json& value);
  void set_gemini_api_key(const Json& value);
  std::string get_provider();
  // Throws BriselError "Ungültiger KI-Anbieter: {repr}" unless the trimmed value is valid.
  void set_provider(const Json& value);

  // {"provider", "providers": {"anthropic": {...}, "gemini": {...}}}.
  Json settings();

 private:
  std::optional<std::string> read(const char* name);
  void write(const char* name, const std::string& value);
  void erase(const char* name);
  std::optional<std::string> get_key(const char* name);
  void set_key(const char* name, const Json& value);

  std::filesystem::path db_file_;
};

}  // namespace brisel::ai_settings
