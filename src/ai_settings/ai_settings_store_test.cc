#include "ai_settings/ai_settings_store.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "request/brisel_error.h"
#include "store/sqlite_test_util.h"
#include "store/store_db.h"
#include "testing/temp_dir.h"

namespace brisel::ai_settings {
namespace {

std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AiSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1); }
  testing::TempDir dir_;
  std::filesystem::path db_ = dir_.path() / "data" / "profiles.sqlite3";
  AiSettingsStore store_{db_};
};

TEST(AiSettingsMaskTest, MaskAndRepr) {
  EXPECT_EQ(_mask(std::nullopt), nullptr);
  EXPECT_EQ(_mask("abcd"), "…");
  EXPECT_EQ(_mask("abcde"), "…bcde");
  EXPECT_EQ(_mask("sk-ÄÖÜäö"), "…ÖÜäö");
  EXPECT_EQ(python_repr("Gemini"), "'Gemini'");
  EXPECT_EQ(python_repr("it's"), "\"it's\"");
  EXPECT_EQ(python_repr("a'b\"c\\"), "'a\\'b\"c\\\\'");
  EXPECT_EQ(python_repr(5), "5");
  EXPECT_EQ(python_repr(1.5), "1.5");
  EXPECT_EQ(python_repr(true), "True");
  EXPECT_EQ(python_repr(Json::array({"a", 1})), "['a', 1]");
}

TEST_F(AiSettingsTest, KeysAreTrimmedMaskedAndDeleted) {
  EXPECT_EQ(store_.settings(), (Json{{"provider", "anthropic"},
                                     {"providers",
                                      {{"anthropic", {{"has_api_key", false}, {"api_key_masked", nullptr}}},
                                       {"gemini", {{"has_api_key", false}, {"api_key_masked", nullptr}}}}}}));
  store_.set_api_key("  sk-ant-secret-1234  ");
  EXPECT_EQ(store_.get_api_key(), "sk-ant-secret-1234");
  EXPECT_EQ(store_.get_api_key_masked(), "…1234");
  EXPECT_FALSE(store_.has_gemini_api_key());
  for (Json empty : {Json(""), Json(nullptr), Json("   ")}) {
    store_.set_api_key("k-1");
    store_.set_api_key(empty);
    EXPECT_FALSE(store_.has_api_key()) << empty.dump();
  }
}

TEST_F(AiSettingsTest, ProviderValidation) {
  store_.set_provider(" gemini ");
  EXPECT_EQ(store_.get_provider(), "gemini");
  struct Case {
    Json value;
    const char* message;
  };
  const Case cases[] = {{"Gemini", "Ungültiger KI-Anbieter: 'Gemini'"},
                        {"o'brien", "Ungültiger KI-Anbieter: \"o'brien\""},
                        {7, "Ungültiger KI-Anbieter: 7"}};
  for (const Case& c : cases) {
    try {
      store_.set_provider(c.value);
      ADD_FAILURE() << c.value.dump();
    } catch (const BriselError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.status_code(), 400);
    }
  }
  EXPECT_EQ(store_.get_provider(), "gemini");
  auto db = store::open_store_db(db_, store::SETTINGS_BUSY_TIMEOUT);
  db.exec("UPDATE settings SET value = 'openai' WHERE key = 'ai_provider'");
  EXPECT_EQ(store_.get_provider(), "anthropic");
}

TEST_F(AiSettingsTest, KeyIsNeverStoredInClear) {
  const std::string key = "sk-ant-api03-VERYSECRETKEY-0123456789";
  store_.set_api_key(key);
  store_.set_gemini_api_key("AIzaSyGEMINISECRET987");
  EXPECT_EQ(store_.get_api_key(), key);
  EXPECT_EQ(store_.get_gemini_api_key(), "AIzaSyGEMINISECRET987");
  for (const char* suffix : {"", "-wal"}) {
    std::string bytes = file_bytes(db_.string() + suffix);
    EXPECT_EQ(bytes.find("VERYSECRETKEY"), std::string::npos) << suffix;
    EXPECT_EQ(bytes.find("GEMINISECRET"), std::string::npos) << suffix;
  }
  auto db = store::open_store_db(db_, store::SETTINGS_BUSY_TIMEOUT);
  std::string stored = store::first_text(db, "SELECT value FROM settings WHERE key = 'anthropic_api_key'");
  EXPECT_EQ(stored.rfind(PROTECTED_PREFIX, 0), 0u);
  // The user's key file lies outside the data folder and is private.
  auto key_file = dir_.path() / "config" / "dravik-modbus-brisel" / "secret-storage.key";
  struct stat info {};
  ASSERT_EQ(stat(key_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Another user's key (a different key file) cannot open the value: it reads as no key.
  setenv("XDG_CONFIG_HOME", (dir_.path() / "other").c_str(), 1);
  EXPECT_FALSE(store_.has_api_key());
}

TEST_F(AiSettingsTest, UnprotectedValueWrittenByHandIsRead) {
  {
    auto db = store::open_store_db(db_, store::SETTINGS_BUSY_TIMEOUT);
    db.exec(
        "INSERT INTO settings (key, value, updated_at) VALUES "
        "('gemini_api_key', 'AIza-plain-9876', '2024-01-01T00:00:00+00:00')");
  }
  EXPECT_EQ(store_.get_gemini_api_key(), "AIza-plain-9876");
  EXPECT_EQ(store_.get_gemini_api_key_masked(), "…9876");
}

}  // namespace
}  // namespace brisel::ai_settings
