/*
 * Writes small definition files into a temporary directory and checks which ones ModelLibrary
 * refuses, with which message, and how it keeps or repeats a load. The last two tests use the
 * definitions prepared by the build and are skipped when there are none.
 */
#include "sunspec/definitions.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "request/brisel_error.h"
#include "sunspec/model_image_test_util.h"
#include "testing/temp_dir.h"

namespace brisel::sunspec {
namespace {

// A new library for each call, so no earlier load can answer. The empty text returned when nothing
// is thrown matches none of the expected messages.
std::string load_failure(const std::filesystem::path& file) {
  ModelLibrary library(file);
  try {
    library.models();
  } catch (const BriselError& error) {
    EXPECT_EQ(error.status_code(), 502);
    return error.what();
  }
  return "";
}

TEST(SunSpecDefinitionsTest, RefusesFilesTheWalkCannotUse) {
  const std::string prefix = "SunSpec-Abfrage fehlgeschlagen: Die Definitionsdatei data/sunspec_models.json ";
  struct Case {
    const char* text;
    std::string message;
  };
  // Each message is the part after `prefix`. Every text breaks one rule, so the first failing
  // check is the one meant.
  const Case cases[] = {
      {"{\"models\": ", "ist kein gültiges JSON."},
      {"[]", "ist ungültig (das Mitglied «models» fehlt)."},
      {R"({"models": []})", "ist ungültig (das Mitglied «models» fehlt)."},
      {R"({"models": {"1": []}})", "ist ungültig (Modell 1: eine Gruppe ist kein Objekt)."},
      {R"({"models": {"1": {"points": {}}}})", "ist ungültig (Modell 1: «points» und «groups» müssen Listen sein)."},
      {R"({"models": {"1": {"points": [{"type": "uint16"}]}}})",
       "ist ungültig (Modell 1: ein Punkt hat keinen Namen)."},
      {R"({"models": {"7": {"points": [{"name": "W"}]}}})", "ist ungültig (Modell 7: Punkt «W» hat keinen Typ)."},
      {R"({"models": {"7": {"points": [{"name": "W", "type": "float32"}]}}})",
       "ist ungültig (Modell 7: Punkt «W»: Grösse 1 passt nicht zum Typ float32)."},
      {R"({"models": {"7": {"points": [{"name": "W", "type": "float64", "size": 2}]}}})",
       "ist ungültig (Modell 7: Punkt «W»: Grösse 2 passt nicht zum Typ float64)."},
      {R"({"models": {"7": {"points": [{"name": "W", "type": "uint64", "size": 9}]}}})",
       "ist ungültig (Modell 7: Punkt «W»: Grösse 9 passt nicht zum Typ uint64)."},
      {R"({"models": {"7": {"points": [{"name": "W", "type": "uint16", "size": 0}]}}})",
       "ist ungültig (Modell 7: Punkt «W» hat eine ungültige Grösse)."},
      {R"({"models": {"7": {"points": [{"name": "W", "type": "uint16", "sf": []}]}}})",
       "ist ungültig (Modell 7: Punkt «W» hat einen ungültigen Skalierungsfaktor)."},
      {R"({"models": {"7": {"groups": [{"name": "g", "count": {}, "points": []}]}}})",
       "ist ungültig (Modell 7: ungültige Anzahl Wiederholungen)."},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // library reads it.
    std::ofstream(dir.path() / "models.json", std::ios::trunc) << c.text;
    EXPECT_EQ(load_failure(dir.path() / "models.json"), prefix + c.message) << c.text;
  }
  EXPECT_EQ(load_failure(dir.path() / "absent.json"), prefix + "fehlt oder ist nicht lesbar.");
  // The directory itself exists but is no regular file, and it gets the same answer as a missing
  // one.
  EXPECT_EQ(load_failure(dir.path()), prefix + "fehlt oder ist nicht lesbar.");

  std::string deep = R"({"name": "g", "points": []})";
  // Runs MAX_GROUP_DEPTH + 1 times, thus 9 wrappers around the innermost group. The outermost is
  // the top-level group at depth 0, which puts the innermost at depth 9, one level too deep.
  for (int i = 0; i <= MAX_GROUP_DEPTH; ++i) deep = R"({"name": "g", "groups": [)" + deep + "]}";
  std::ofstream(dir.path() / "models.json", std::ios::trunc) << R"({"models": {"9": )" + deep + "}}";
  EXPECT_EQ(load_failure(dir.path() / "models.json"),
            prefix + "ist ungültig (Modell 9: Gruppen zu tief verschachtelt).");
}

TEST(SunSpecDefinitionsTest, FailedLoadIsRetriedAndASuccessfulOneKept) {
  testing::TempDir dir;
  std::filesystem::path file = dir.path() / "models.json";
  ModelLibrary library(file);
  // The file does not exist yet. The same library object must succeed once it has been written.
  EXPECT_THROW(library.models(), BriselError);
  std::ofstream(file) << R"({"models": {"1": {"name": "common", "points": [{"name": "ID", "type": "uint16"}]}}})";
  std::shared_ptr<const Json> models = library.models();
  ASSERT_NE(model_group(*models, 1), nullptr);
  EXPECT_EQ(model_group(*models, 2), nullptr);
  std::filesystem::remove(file);
  // Compares the pointers, not the contents: with the file gone, the library must hand out the
  // very object it loaded before.
  EXPECT_EQ(library.models(), models);
}

TEST(SunSpecDefinitionsTest, ConcurrentFirstCallsShareOneLoad) {
  auto models = published_models();
  if (!models) GTEST_SKIP() << "no published SunSpec definitions in this build";
  // A library of its own, because `published_models` has already loaded the shared one and its
  // calls would no longer be first calls.
  ModelLibrary library(platform::executable_dir() / MODELS_FILE);
  std::vector<std::future<std::shared_ptr<const Json>>> calls;
  // `std::launch::async` forces separate threads; without it the calls could be deferred and run
  // one after the other in `get`.
  for (int i = 0; i < 4; ++i) calls.push_back(std::async(std::launch::async, [&] { return library.models(); }));
  std::shared_ptr<const Json> first = calls[0].get();
  // Equal pointers show that all calls received one object; separate loads would give equal
  // contents at different addresses.
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].get(), first);
}

TEST(SunSpecDefinitionsTest, BuildPreparesThePublishedDefinitionsBesideTheProgram) {
  auto models = published_models();
  if (!models) GTEST_SKIP() << "no published SunSpec definitions in this build";
  EXPECT_GE(models->size(), 100u);
  // A sample of ids that must be present. Model 160 is looked at more closely because it has a
  // child group.
  for (int id : {1, 103, 160, 802}) EXPECT_NE(model_group(*models, id), nullptr) << id;
  const Json& mppt = *model_group(*models, 160);
  EXPECT_EQ(mppt["name"], "mppt");
  EXPECT_EQ(mppt["groups"][0]["name"], "module");
  EXPECT_TRUE(std::filesystem::is_regular_file(platform::executable_dir() / "data" / "SUNSPEC-LICENSE.txt"));
}

}  // namespace
}  // namespace brisel::sunspec
