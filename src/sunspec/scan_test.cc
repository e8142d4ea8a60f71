/*
 * Runs the SunSpec scan against a simulated device and checks both the JSON it returns and the
 * exact register requests it sends. Model images are laid out as a chain behind the marker in an
 * `ImageDevice`, whose reader is handed to `scan`. A `rule` on the device can replace single
 * answers with silence, refusals, short replies or exceptions, which shows where a failure is
 * tolerated and where it ends the scan. The device logs requests as address and count across
 * scans, so the log has to be cleared before the requests of a second scan are compared.
 */
#include "sunspec/scan.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "request/brisel_error.h"
#include "sunspec/model_image_test_util.h"
#include "sunspec/tables.h"
#include "testing/error_of.h"
#include "testing/temp_dir.h"

namespace brisel::sunspec {
namespace {

using Requests = std::vector<std::pair<int, int>>;

// Gives the two's-complement register pattern of a negative value: -2 becomes 0xFFFE and -150
// becomes 65386.
std::uint16_t s16(int value) { return static_cast<std::uint16_t>(value); }

// Returns a reference into `record`, so the record must outlive the result. An absent name throws,
// which fails the test at once instead of comparing against some other point.
const Json& point(const Json& record, const std::string& name) {
  for (const Json& p : record["points"])
    if (p["name"] == name) return p;
  throw std::invalid_argument(name);
}

// Keeps the order of the record, so comparisons also pin the order in which points are listed.
std::vector<std::string> point_names(const Json& record) {
  std::vector<std::string> names;
  for (const Json& p : record["points"]) names.push_back(p["name"]);
  return names;
}

// GoogleTest builds a new fixture for each test, so registers, rules and logged requests do not
// carry over from one test to the next.
class SunSpecScanTest : public ::testing::Test {
 protected:
  // Skipping here keeps the test body from running, so bodies and helpers can dereference
  // `models_` without a null check. Tests that need no definitions are skipped along with the
  // rest.
  void SetUp() override {
    models_ = published_models();
    if (!models_) GTEST_SKIP() << "no published SunSpec definitions in this build";
  }

  // `length` leaves out the two header registers ID and L: `image(1, 66)` yields 68 registers. The
  // id must have a definition, because the lookup result is dereferenced directly.
  ModelImage image(int id, int length) { return ModelImage(*model_group(*models_, id), id, length); }

  // Opt stays unset, which is why the walk test expects null for it in `device`.
  ModelImage common() {
    return image(1, 66)
        .set_text("Mn", "Zelta")
        .set_text("Md", "WR 10")
        .set_text("Vr", "1.2.3")
        .set_text("SN", "A1B2")
        .set("DA", 1);
  }
  // The values are raw registers before scaling: A = 1234 with A_SF = -2 reads as 12.34, and W =
  // -150 with W_SF = 1 reads as -1500.
  ModelImage inverter() {
    return image(103, 50)
        .set("A", 1234)
        .set("A_SF", s16(-2))
        .set("PPVphAB", 0xFFFF)  // not implemented
        .set("PhVphA", 2301)
        .set("V_SF", s16(-1))
        .set("W", s16(-150))
        .set("W_SF", 1)
        .set("Hz", 5002)
        .set("Hz_SF", 0x8000)  // scale factor not implemented
        .set("WH", 0)          // accumulator at 0
        .set("TmpCab", 0x8000)
        .set("St", 4);
  }

  Json run() { return scan(device_.reader(), published_library()); }

  std::shared_ptr<const Json> models_;
  ImageDevice device_;
};

// A header address plus 2 plus the length gives the next header: 40002 + 68 = 40070, and 40070 +
// 52 = 40122, where the chain ends.
TEST_F(SunSpecScanTest, WalksCommonAndInverterModels) {
  std::vector<int> headers = device_.put_chain(40000, {common().registers, inverter().registers});
  EXPECT_EQ(headers, (std::vector<int>{40002, 40070}));
  Json result = run();

  // A known model costs two reads: the header, because the length is not known before, then the
  // whole block from the same address with the header included.
  EXPECT_EQ(device_.requests, (Requests{{40000, 2}, {40002, 2}, {40002, 68}, {40070, 2}, {40070, 52}, {40122, 2}}));
  EXPECT_EQ(result["found"], true);
  EXPECT_EQ(result["base"], 40000);
  ASSERT_EQ(result["models"].size(), 2u);
  const Json& model1 = result["models"][0];
  const Json& model103 = result["models"][1];
  EXPECT_EQ(model1["address"], 40002);
  EXPECT_EQ(model1["length"], 66);
  EXPECT_EQ(model1["name"], "Geräteinformation");
  EXPECT_EQ(model1["label"], "Common");
  EXPECT_EQ(model1["known"], true);
  EXPECT_FALSE(model1.contains("error"));
  EXPECT_EQ(point_names(model1), (std::vector<std::string>{"Mn", "Md", "Opt", "Vr", "SN", "DA"}));
  // DA is a point of the model but no part of the device summary. Comparing the dump pins the key
  // order as well.
  EXPECT_EQ(result["device"].dump(), R"({"Mn":"Zelta","Md":"WR 10","Opt":null,"Vr":"1.2.3","SN":"A1B2"})");

  EXPECT_EQ(model103["id"], 103);
  EXPECT_EQ(model103["address"], 40070);
  EXPECT_EQ(model103["name"], "Wechselrichter dreiphasig");
  EXPECT_EQ(model103["label"], "Inverter (Three Phase)");
  EXPECT_EQ(model103["points"].size(), 43u);  // all but ID and L

  struct Expected {
    const char* name;
    Json value;
    Json scale;
    Json scale_factor_address;
    bool implemented;
  };
  // A factor's address is reported even when the value is null, as for PPVphAB. An unimplemented
  // factor counts as 1, so Hz stays at 5002; St has no factor and so no address. WH is an
  // accumulator, for which 0 already means not implemented.
  for (const Expected& e : {Expected{"A", 12.34, 0.01, 40076, true},
                            {"PPVphAB", nullptr, 0.1, 40083, false},
                            {"PhVphA", 230.1, 0.1, 40083, true},
                            {"W", -1500, 10, 40085, true},
                            {"Hz", 5002, 1, 40087, true},
                            {"WH", nullptr, 1, 40096, false},
                            {"TmpCab", nullptr, 1, 40107, false},
                            {"St", 4, 1, nullptr, true}}) {
    const Json& p = point(model103, e.name);
    EXPECT_EQ(p["value"], e.value) << e.name;
    EXPECT_EQ(p["scale"], e.scale) << e.name;
    EXPECT_EQ(p["scale_factor_address"], e.scale_factor_address) << e.name;
    EXPECT_EQ(p["implemented"], e.implemented) << e.name;
  }
  const Json& a = point(model103, "A");
  EXPECT_EQ(a["address"], 40072);
  EXPECT_EQ(a["label"], "Strom gesamt");
  EXPECT_EQ(a["units"], "A");
  EXPECT_EQ(point(model103, "WH")["data_type"], "uint32");
  EXPECT_EQ(point(model103, "WH")["order"], "ABCD");
  EXPECT_EQ(point(model103, "EvtVnd1")["label"], "Vendor Event Bitfield 1");
}

// The block has 8 fixed registers followed by 20 for each module; the header is not counted in
// either.
TEST_F(SunSpecScanTest, MpptModelWithThreeModules) {
  ModelImage mppt = image(160, 8 + 3 * 20);
  mppt.set("DCA_SF", s16(-2)).set("N", 3);
  // Module numbers start at 1 in the point names. DCA becomes 101, 201 and 301, so a value tells
  // which module it was read from.
  for (int i = 1; i <= 3; ++i) {
    std::string m = "module" + std::to_string(i) + ".";
    mppt.set(m + "ID", i).set_text(m + "IDStr", "String " + std::to_string(i)).set(m + "DCA", 100 * i + 1);
  }
  device_.put_chain(40000, {mppt.registers});
  // Copies the record: the Json returned by `run` is gone after this statement, and a reference
  // into it would dangle.
  Json record = run()["models"][0];

  std::vector<std::string> names = point_names(record);
  // Seven fixed points come first, then ten for each of three modules, so index 7 is the first
  // module point.
  ASSERT_EQ(names.size(), 7u + 3 * 10);
  EXPECT_EQ(names[7], "module1.ID");
  EXPECT_EQ(names.back(), "module3.DCEvt");
  const Json& dca = point(record, "module2.DCA");
  // Header and fixed part take 10 registers, module 1 takes 20, and ID with IDStr takes 9, which
  // gives 40041.
  EXPECT_EQ(dca["address"], 40002 + 10 + 20 + 9);
  EXPECT_EQ(dca["value"], 2.01);
  // The factor lies in the fixed part, so a point inside a module has to find it outside its own
  // group.
  EXPECT_EQ(dca["scale_factor_address"], 40004);
  EXPECT_EQ(dca["label"], "DC-Strom (Modul 2)");
  EXPECT_EQ(point(record, "module3.IDStr")["value"], "String 3");
  EXPECT_EQ(point(record, "module1.ID")["label"], "Modul-ID (Modul 1)");
  EXPECT_EQ(point(record, "N")["label"], "Anzahl Module");
  EXPECT_EQ(point(record, "module1.DCWH")["value"], nullptr);
}

// When `count` names a point, the value read for that point sets the number of modules. The block
// has room for 60, so N = 3 giving 3 shows that the length does not decide, and N = 80 giving 50
// shows the limit `MAX_REPETITIONS`.
TEST_F(SunSpecScanTest, RepetitionsNamedByAPointComeFromTheFirstPass) {
  testing::TempDir dir;
  // A copy is needed because the shared definitions are const and `count` is replaced below.
  Json group = *model_group(*models_, 160);
  group["groups"][0]["count"] = "N";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the library reads it. `dir` has to live through the loop, since the definitions are loaded
  // during a scan.
  std::ofstream(dir.path() / "models.json") << Json{{"models", {{"160", group}}}}.dump();
  ModelLibrary library(dir.path() / "models.json");

  for (auto [n, modules] : {std::pair{3, 3}, {80, 50}}) {
    ModelImage mppt = image(160, 8 + 60 * 20);  // room for 60 modules
    mppt.set("N", n);
    ImageDevice device;
    device.put_chain(40000, {mppt.registers});
    Json record = scan(device.reader(), library)["models"][0];
    EXPECT_EQ(record["points"].size(), 7u + modules * 10) << n;
    EXPECT_EQ(record["points"].back()["name"], "module" + std::to_string(modules) + ".DCEvt");
  }
}

// The header of 64999 is read but its block is not. Its length still moves the walk on: 40002 + 2
// + 3 = 40007.
TEST_F(SunSpecScanTest, ModelWithoutDefinitionIsListedAndSkipped) {
  device_.put_chain(40000, {{64999, 3, 1, 2, 3}, common().registers});
  Json result = run();
  EXPECT_EQ(device_.requests, (Requests{{40000, 2}, {40002, 2}, {40007, 2}, {40007, 68}, {40075, 2}}));
  const Json& vendor = result["models"][0];
  EXPECT_EQ(vendor.dump(), R"({"id":64999,"address":40002,"length":3,"name":null,"label":null,"known":false,)"
                           R"("points":[]})");
  EXPECT_EQ(result["models"][1]["address"], 40007);
  EXPECT_EQ(result["device"]["Mn"], "Zelta");
}

// The first five base addresses fail in five ways: an exception, silence, an error answer, a wrong
// second word and a single register. None of them stops the probing.
TEST_F(SunSpecScanTest, MarkerFoundOnlyAtTheLastBaseAddress) {
  device_.put_chain(50001, {common().registers});
  // The nested optional has three outcomes. An empty outer value leaves the answer to the image, a
  // set outer value with an empty inner one means silence, and otherwise the given answer is used.
  // Silence therefore needs the explicit inner type, as `std::nullopt` would empty the outer
  // value.
  device_.rule = [](int address, int) -> std::optional<std::optional<RegisterAnswer>> {
    if (address == 40000) throw std::runtime_error("Verbindung verloren");
    if (address == 0) return std::optional<RegisterAnswer>();  // no answer
    if (address == 40001) return std::optional<RegisterAnswer>(RegisterAnswer{false, {MARKER[0], 0}});
    if (address == 1) return std::optional<RegisterAnswer>(RegisterAnswer{false, {MARKER[0]}});
    return std::nullopt;  // 50000: not in the image, an error answer
  };
  Json result = run();
  EXPECT_EQ(result["base"], 50001);
  // The seventh request is already the first model header, two registers after the marker at
  // 50001.
  Requests probes(device_.requests.begin(), device_.requests.begin() + 7);
  EXPECT_EQ(probes, (Requests{{40000, 2}, {0, 2}, {50000, 2}, {40001, 2}, {1, 2}, {50001, 2}, {50003, 2}}));
  EXPECT_EQ(result["models"][0]["address"], 50003);
}

// The library names a file that does not exist, so a normal result shows that definitions are not
// loaded before the marker is found.
TEST_F(SunSpecScanTest, NoMarkerReadsNothingMoreAndLoadsNoDefinitions) {
  // The right two words in swapped order do not count as the marker.
  device_.put(40000, {MARKER[1], MARKER[0]});
  ModelLibrary missing("/nonexistent/sunspec_models.json");
  Json result = scan(device_.reader(), missing);
  EXPECT_EQ(device_.requests.size(), 6u);
  EXPECT_EQ(result.dump(), Json({{"found", false},
                                 {"base", nullptr},
                                 {"models", Json::array()},
                                 {"hint",
                                  "Keine SunSpec-Kennung «SunS» an 40000, 0 oder 50000 gefunden. Das Gerät "
                                  "unterstützt SunSpec nicht, SunSpec ist im Gerät nicht aktiviert (z. B. bei "
                                  "Fronius «Modbus TCP · SunSpec» einschalten) oder die Unit-ID ist falsch."}})
                               .dump());
}

// Needs a valid marker: with the same missing file and no marker, the scan returns a normal
// result.
TEST_F(SunSpecScanTest, UnreadableDefinitionsFailTheScanOnceTheMarkerIsFound) {
  device_.put_chain(40000, {common().registers});
  ModelLibrary missing("/nonexistent/sunspec_models.json");
  EXPECT_EQ(testing::error_of([&] { scan(device_.reader(), missing); }),
            std::pair(502, std::string("SunSpec-Abfrage fehlgeschlagen: Die Definitionsdatei data/sunspec_models.json "
                                       "fehlt oder ist nicht lesbar.")));
}

// With its header the block has 302 registers, read as 120 + 120 + 62; the next header is at 40002
// + 302 = 40304.
TEST_F(SunSpecScanTest, LongModelBlockIsReadInChunks) {
  device_.put_chain(40000, {image(1, 300).set_text("Mn", "Zelta").registers});
  Json result = run();
  EXPECT_EQ(device_.requests, (Requests{{40000, 2}, {40002, 2}, {40002, 120}, {40122, 120}, {40242, 62}, {40304, 2}}));
  EXPECT_EQ(result["device"]["Mn"], "Zelta");

  // Without this the second comparison would also see the requests of the first scan.
  device_.requests.clear();
  device_.rule = [](int address, int) -> std::optional<std::optional<RegisterAnswer>> {
    if (address == 40122) return std::optional<RegisterAnswer>(RegisterAnswer{true, {}});
    return std::nullopt;
  };
  Json refused = run();
  // The last 62 registers are not requested after the refusal, yet the walk goes on at 40304,
  // because the length is known from the header.
  EXPECT_EQ(device_.requests, (Requests{{40000, 2}, {40002, 2}, {40002, 120}, {40122, 120}, {40304, 2}}));
  EXPECT_EQ(refused["models"][0]["error"], "Register 40122–40241 nicht lesbar");
  EXPECT_EQ(refused["models"][0]["points"], Json::array());
  // Mn lies in the first chunk, which was read, but a partly read block yields neither points nor
  // device texts.
  EXPECT_EQ(refused["device"], Json::object());
}

TEST_F(SunSpecScanTest, RefusedModelBlockKeepsTheWalkGoing) {
  device_.put_chain(40000, {inverter().registers, common().registers});
  device_.rule = [](int address, int count) -> std::optional<std::optional<RegisterAnswer>> {
    // The header read starts at the same address with count 2, so the count is what limits the
    // rule to the block read.
    if (address == 40002 && count == 52) return std::optional<RegisterAnswer>();  // no answer
    return std::nullopt;
  };
  Json result = run();
  const Json& model103 = result["models"][0];
  EXPECT_EQ(model103["error"], "Register 40002–40053 nicht lesbar");
  EXPECT_EQ(model103["points"], Json::array());
  EXPECT_EQ(model103["known"], true);
  EXPECT_EQ(result["models"][1]["points"].size(), 6u);
  EXPECT_EQ(result["device"]["SN"], "A1B2");
}

// A missing header gives no length and so no way to the next model. The scan therefore fails as a
// whole, unlike a refused block, which costs one model.
TEST_F(SunSpecScanTest, UnreadableHeaderFailsTheWholeScan) {
  device_.put_chain(40000, {common().registers});
  struct Case {
    std::optional<RegisterAnswer> answer;
    std::string message;
  };
  // Only the first row names its type; the braces of the others are converted to it.
  for (const Case& c : {Case{std::nullopt, "Register 40070–40071 nicht lesbar"},
                        {RegisterAnswer{true, {}}, "Register 40070–40071 nicht lesbar"},
                        {RegisterAnswer{false, {1}}, "Der Modellkopf an Adresse 40070 ist unvollständig."}}) {
    // The rule holds `c` by reference, so it must be replaced before a scan runs after the loop,
    // as happens below.
    device_.rule = [&](int address, int) -> std::optional<std::optional<RegisterAnswer>> {
      if (address == 40070) return c.answer;
      return std::nullopt;
    };
    EXPECT_EQ(testing::error_of([&] { run(); }), std::pair(502, "SunSpec-Abfrage fehlgeschlagen: " + c.message));
  }
  // Exceptions of the read function after the marker pass through.
  device_.rule = [](int address, int) -> std::optional<std::optional<RegisterAnswer>> {
    if (address == 40002) throw std::runtime_error("Zeitüberschreitung");
    return std::nullopt;
  };
  EXPECT_THROW(run(), std::runtime_error);
}

// Calls the block reader directly to see how it treats answers longer and shorter than the 120
// registers requested.
TEST_F(SunSpecScanTest, ShortAnswerEndsTheBlock) {
  // The 7s would appear in the block if a third request, at 1240, were sent.
  device_.put(1000, std::vector<std::uint16_t>(300, 7));
  device_.rule = [](int address, int) -> std::optional<std::optional<RegisterAnswer>> {
    if (address == 1120)
      return std::optional<RegisterAnswer>(RegisterAnswer{false, std::vector<std::uint16_t>(100, 8)});
    if (address == 1000)
      return std::optional<RegisterAnswer>(RegisterAnswer{false, std::vector<std::uint16_t>(125, 9)});
    return std::nullopt;
  };
  std::vector<std::uint16_t> block = _read_block(device_.reader(), 1000, 300);
  EXPECT_EQ(device_.requests, (Requests{{1000, 120}, {1120, 120}}));
  ASSERT_EQ(block.size(), 220u);  // 120 of the 125 offered, then the short answer
  EXPECT_EQ(block[119], 9);
  EXPECT_EQ(block[120], 8);
}

// Models of length 0 take two registers, so header number 64 is at 40002 + 63 * 2 = 40128.
TEST_F(SunSpecScanTest, ChainEndsAtModelZeroOrAfterSixtyFourModels) {
  std::vector<std::vector<std::uint16_t>> vendors(70, std::vector<std::uint16_t>{64999, 0});
  device_.put_chain(40000, vendors);
  Json result = run();
  EXPECT_EQ(result["models"].size(), 64u);
  // One marker read and 64 headers: the models have no definition, so no block is read, and header
  // 65 is not requested.
  EXPECT_EQ(device_.requests.size(), 1u + 64);
  EXPECT_EQ(device_.requests.back(), std::pair(40002 + 63 * 2, 2));

  ImageDevice zero;
  // The chain goes on behind model 0, so a count of 1 shows that the walk stops there despite its
  // length of 5.
  zero.put_chain(40000, {{64999, 0}, {0, 5, 0, 0, 0, 0, 0}, {64999, 0}});
  EXPECT_EQ(scan(zero.reader(), published_library())["models"].size(), 1u);
}

}  // namespace
}  // namespace brisel::sunspec
