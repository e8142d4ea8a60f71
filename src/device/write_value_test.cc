/*
 * Runs write_value against a fake Modbus device on loopback and checks what reaches the wire, what
 * the answer reports and how refusals read. Tests pass only the request members that matter to
 * them; the fixture merges these over a valid base request. A write that should succeed goes
 * through write(), while refusal() turns a BriselError into a status and message to compare. Rules
 * set on the fake device replace chosen replies, so a failing write and a failing read-back can be
 * told apart. The write mode runs on a manual clock, and a recording journal shows what is noted
 * before and after sending.
 */
#include "device/write_value.h"

#include <gtest/gtest.h>

#include "register_data/value_encoding.h"
#include "request/brisel_error.h"
#include "testing/fake_modbus.h"
#include "testing/manual_clock.h"

namespace brisel::device {

using connection_pool::ConnectionPool;
using modbus::_client;
using modbus::exception_text;
using register_data::NotRepresentable;
using register_data::WriteMode;

namespace {

using brisel::testing::FakeReply;
using brisel::testing::FakeRequest;

// Writes through a pool of its own to a fake device on loopback, with write mode on.
class WriteValueTest : public ::testing::Test {
 protected:
  // Holding registers from 100 and coil 10 start at zero and off, so a value found there later was
  // written by the test. Write mode must be on, or requests would stop at 403.
  void SetUp() override {
    device_.set_holding(1, 100, {0, 0, 0, 0});
    device_.set_coils(1, 10, {false});
    mode_.set(true);
  }

  // Members of `extra` replace base members of the same name: {"address", 10} overrides 100. A
  // member can be replaced this way but not removed.
  Json request(const Json& extra) const {
    Json r = {{"host", "127.0.0.1"}, {"port", device_.port()}, {"timeout_ms", 300},
              {"confirmed", true},   {"unit_id", 1},           {"address", 100}};
    r.update(extra);
    return r;
  }
  Json write(const Json& extra) { return write_value(request(extra), mode_, pool_); }

  // Status and message of a refused write.
  std::pair<int, std::string> refusal(const Json& full_request) {
    // Takes the full request instead of extras, so a test can also send one that lacks a base
    // member. Exceptions other than BriselError pass through and fail the test.
    try {
      write_value(full_request, mode_, pool_);
    } catch (const BriselError& e) {
      return {e.status_code(), e.what()};
    }
    // Stands for "not refused"; it differs from each expected refusal, so a write that went
    // through shows up as a mismatch.
    return {200, ""};
  }

  brisel::testing::FakeModbusDevice device_;
  brisel::testing::ManualClock wall_{1000};
  // Built from wall_, which therefore has to be declared above it: members are initialised in
  // declaration order. Advancing wall_ is what lets write mode run out in a test.
  WriteMode mode_{wall_.clock()};
  ConnectionPool pool_{_client};
};

TEST_F(WriteValueTest, WritesWithEachFunctionAndReadsBack) {
  struct Case {
    Json extra;
    int function;
    std::vector<std::uint16_t> sent;
    Json registers;
    const char* name;
  };
  for (const Case& c : {
           // 230.3 at scale 0.1 gives raw 2303. Float32 230 is 0x43660000, and CDAB puts the low
           // word first: 0, 0x4366. "AB" fills one register of two and the second is sent as zero.
           // One register goes out as FC06 unless prefer_fc16 is set, and "Ein" switches a coil on
           // through FC05.
           Case{{{"value", 230.3}, {"scale", 0.1}}, 6, {2303}, {2303}, "FC06"},
           Case{{{"value", 7}, {"prefer_fc16", 1}}, 16, {7}, {7}, "FC16"},
           Case{{{"value", "230"}, {"data_type", "Float32"}, {"order", "CDAB"}}, 16, {0, 0x4366}, {0, 0x4366}, "FC16"},
           Case{{{"value", "AB"}, {"data_type", "string"}, {"length", 2}}, 16, {0x4142, 0}, {0x4142, 0}, "FC16"},
           Case{{{"value", "Ein"}, {"function", 1}, {"address", 10}}, 5, {1}, {true}, "FC05"},
       }) {
    // The cases share one device, so its log is emptied to make entries 0 and 1 the write and the
    // read-back of this case.
    device_.clear_requests();
    Json answer = write(c.extra);
    auto seen = device_.requests();
    // ASSERT rather than EXPECT, because the lines below index both entries.
    ASSERT_EQ(seen.size(), 2u) << c.extra.dump();
    EXPECT_EQ(seen[0].function, c.function);
    EXPECT_EQ(seen[0].values, c.sent);
    // A coil written with FC05 is read back with FC01, registers with FC03.
    EXPECT_EQ(seen[1].function, c.function == 5 ? 1 : 3);  // the read-back
    EXPECT_EQ(seen[1].count, static_cast<int>(c.sent.size()));
    EXPECT_EQ(answer["function"], c.name);
    EXPECT_EQ(answer["registers"], c.registers);
    EXPECT_EQ(answer["readback"], c.registers);
    EXPECT_EQ(answer["verified"], true);
    EXPECT_EQ(answer["value"], c.extra["value"]);
    EXPECT_EQ(answer["connection"], "127.0.0.1:" + std::to_string(device_.port()));
    EXPECT_EQ(answer["unit_id"], 1);
    // As Unix time in seconds, 1e9 lies in 2001; the fixture's manual clock stands at 1000 here.
    EXPECT_GT(answer["time"].get<double>(), 1e9);
  }
  // The text case was the last to write address 100, so its first word is what remains.
  EXPECT_EQ(device_.holding(1, 100), 0x4142);
  EXPECT_EQ(device_.coil(1, 10), true);
  // A lower-case "aus" switches the coil off again, and the answer names uint16 although a single
  // coil was written.
  EXPECT_EQ(write({{"value", "aus"}, {"function", 1}, {"address", 10}})["data_type"], "uint16");
  EXPECT_EQ(device_.coil(1, 10), false);
}

TEST_F(WriteValueTest, VerifiedFalseWhenTheDeviceKeepsAnotherValue) {
  device_.set_rule([this](const FakeRequest& r) -> std::optional<FakeReply> {
    // Runs when the read-back arrives, after the write of 5 was accepted. It swaps the register to
    // 999 and returns nullopt, which leaves the reply to the fake device.
    if (r.function == 3) device_.set_holding(1, 100, {999});  // the device clamps the value
    return std::nullopt;
  });
  Json answer = write({{"value", 5}});
  EXPECT_EQ(answer["registers"], Json({5}));
  EXPECT_EQ(answer["readback"], Json({999}));
  // A differing read-back is reported in the answer and is not an error: the device did accept the
  // write.
  EXPECT_EQ(answer["verified"], false);
}

TEST_F(WriteValueTest, UnverifiedWithoutAReadBack) {
  // The read-back fails once with a Modbus exception and once with silence. Both must give null,
  // meaning unknown, and not false, which is kept for a value that was read and differs.
  for (FakeReply reply : {FakeReply::exception(2), FakeReply::with(brisel::testing::FakeFault::silent)}) {
    device_.set_rule([reply](const FakeRequest& r) -> std::optional<FakeReply> {
      if (r.function == 3) return reply;
      return std::nullopt;
    });
    Json answer = write({{"value", 5}});
    EXPECT_TRUE(answer["readback"].is_null());
    EXPECT_TRUE(answer["verified"].is_null());
    // The write itself stands although nothing confirmed it.
    EXPECT_EQ(device_.holding(1, 100), 5);
  }
}

TEST_F(WriteValueTest, DeviceFailuresOfTheWrite) {
  // The address selects the failure: 101 and 102 answer with an exception, 103 stays silent. Only
  // FC06 is affected.
  device_.set_rule([](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.function == 6 && r.address == 101) return FakeReply::exception(2);
    if (r.function == 6 && r.address == 102) return FakeReply::exception(9);
    if (r.function == 6 && r.address == 103) return FakeReply::with(brisel::testing::FakeFault::silent);
    return std::nullopt;
  });
  EXPECT_EQ(refusal(request({{"value", 1}, {"address", 101}})),
            std::make_pair(502, std::string("Schreiben abgelehnt – ") + exception_text(2)));
  // Exception 9 has no text of its own, so the message carries the number and the wording for an
  // unknown exception.
  EXPECT_EQ(refusal(request({{"value", 1}, {"address", 102}})).second,
            "Schreiben abgelehnt – Modbus-Ausnahme 9 – unbekannte Ausnahme. Registerliste des Herstellers prüfen.");
  auto silent = refusal(request({{"value", 1}, {"address", 103}}));
  EXPECT_EQ(silent.first, 502);
  // rfind with position 0 tests the prefix only; the rest of the message is left open.
  EXPECT_EQ(silent.second.rfind("Schreiben fehlgeschlagen: ", 0), 0u) << silent.second;
  // New connections are refused and existing ones dropped. Both matter, since a connection still
  // open in the pool could otherwise carry the write. Failing to connect gives 503, unlike the 502
  // of a write that got a bad answer or none.
  device_.set_refuse_connects(true);
  device_.drop_connections();
  EXPECT_EQ(refusal(request({{"value", 1}})).first, 503);
}

// Keeps what it hears; refuses every attempt while `refuse` is set.
class RecordingJournal : public WriteJournal {
 public:
  // Throws before storing, so a refused attempt leaves no trace in `attempts`. Ids are the size
  // after the push and so start at 1.
  std::int64_t sent(const Json& attempt) override {
    if (refuse) throw BriselError("Das Schreibprotokoll konnte nicht geschrieben werden.", 500);
    attempts.push_back(attempt);
    return static_cast<std::int64_t>(attempts.size());
  }
  void answered(std::int64_t id, const Json& result) noexcept override { results.emplace_back(id, result); }
  bool refuse = false;
  std::vector<Json> attempts;
  std::vector<std::pair<std::int64_t, Json>> results;
};

TEST_F(WriteValueTest, TheJournalHearsEveryAttemptAndWhatCameOfIt) {
  device_.set_rule([](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.function == 6 && r.address == 101) return FakeReply::exception(2);
    if (r.function == 6 && r.address == 103) return FakeReply::with(brisel::testing::FakeFault::silent);
    return std::nullopt;
  });
  RecordingJournal journal;
  struct Case {
    int address;
    const char* outcome;
  };
  // One address for each way a sent write can end: accepted, rejected by exception, not answered.
  const Case cases[] = {{100, OUTCOME_CONFIRMED}, {101, OUTCOME_REJECTED}, {103, OUTCOME_NO_ANSWER}};
  for (const Case& c : cases) {
    try {
      // The writes to 101 and 103 throw; the exception is swallowed because the test looks at what
      // the journal was told.
      write_value(request({{"value", 7}, {"address", c.address}, {"before", {3}}}), mode_, pool_, journal);
    } catch (const BriselError&) {
    }
  }
  ASSERT_EQ(journal.attempts.size(), 3u);
  ASSERT_EQ(journal.results.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(journal.attempts[i]["address"], cases[i].address);
    EXPECT_EQ(journal.attempts[i]["words"], Json::array({7}));
    EXPECT_EQ(journal.attempts[i]["before"], Json::array({3}));
    EXPECT_EQ(journal.attempts[i]["function"], 6);
    // The id handed out by sent() must come back in answered(), which ties a result to its
    // attempt: index 0 has id 1.
    EXPECT_EQ(journal.results[i].first, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(journal.results[i].second["outcome"], cases[i].outcome) << cases[i].address;
  }
  EXPECT_EQ(journal.results[0].second["readback"], Json::array({7}));

  // An attempt that cannot be recorded is not sent.
  journal.refuse = true;
  // Leaves only requests of the refused attempt in the log for the loop below.
  device_.clear_requests();
  try {
    write_value(request({{"value", 9}}), mode_, pool_, journal);
    ADD_FAILURE() << "written without a record";
  } catch (const BriselError& e) {
    // The journal's own error reaches the caller with its status.
    EXPECT_EQ(e.status_code(), 500);
  }
  for (const FakeRequest& r : device_.requests()) EXPECT_NE(r.function, 6);
  // Still the 7 from the first case, not 9.
  EXPECT_EQ(device_.holding(1, 100), 7);
}

TEST_F(WriteValueTest, ChecksComeFirstAndSendNothing) {
  // Written out in full because request() would add the host.
  Json no_host = {{"confirmed", true}, {"value", 1}};
  // The string "true" does not count as confirmation; the base request sends the boolean.
  EXPECT_EQ(refusal(request({{"value", 1}, {"confirmed", "true"}})),
            std::make_pair(428, std::string("Das Schreiben muss im Dialog bestätigt werden.")));
  EXPECT_EQ(refusal(no_host), std::make_pair(400, std::string("IP-Adresse oder Hostname fehlt.")));
  struct Case {
    Json extra;
    const char* message;
  };
  // `function` in a request is a read code from 1 to 4 that selects the table, so 4 is refused as
  // read-only and 5 as out of range. Several values sit one past a limit: unit 248, address 65536,
  // length 124. Without a length, text gets one register, hence the two-character limit.
  for (const Case& c : {
           Case{{{"value", 1}, {"function", 4}}, "Discrete Inputs (FC02) und Input Register (FC04) sind nur lesbar."},
           Case{{{"value", 1}, {"function", 5}}, "Funktionscode muss zwischen 1 und 4 liegen."},
           Case{{{"value", 1}, {"unit_id", 248}}, "Unit-ID muss zwischen 0 und 247 liegen."},
           Case{{{"value", 1}, {"address", 65536}}, "Registeradresse muss zwischen 0 und 65535 liegen."},
           Case{{{"value", 1}, {"scale", 0}}, "Der Faktor darf nicht 0 sein."},
           Case{{{"value", 1}, {"scale", 2e6}}, "Faktor muss zwischen -1000000 und 1000000 liegen."},
           Case{{{"value", 1}, {"offset", "x"}}, "Offset muss eine Zahl sein."},
           Case{{{"value", "x"}, {"data_type", "string"}, {"length", 124}},
                "Textlänge (Register) muss zwischen 1 und 123 liegen."},
           Case{{{"value", "abc"}, {"data_type", "string"}}, "Der Text ist länger als 2 Zeichen."},
           Case{{{"value", 70000}}, "Rohwert 70000 liegt ausserhalb von UINT16 (0 … 65535)."},
       }) {
    EXPECT_EQ(refusal(request(c.extra)), std::make_pair(400, std::string(c.message))) << c.extra.dump();
  }
  EXPECT_THROW(write({{"value", 70000}, {"data_type", "float16"}}), NotRepresentable);
  EXPECT_THROW(write({{"value", "€"}, {"data_type", "string"}}), NotRepresentable);
  // Not even a connection was opened, so these checks come before the pool is used.
  EXPECT_EQ(device_.connects(), 0);
  EXPECT_TRUE(device_.requests().empty());
}

TEST_F(WriteValueTest, WriteModeIsExaminedFirst) {
  mode_.set(false);
  auto off = std::make_pair(403, std::string("Schreiben ist gesperrt. Zuerst «Schreiben freigeben» aktivieren."));
  EXPECT_EQ(refusal(Json::object()), off);  // not confirmed either: 403 before 428
  mode_.set(true);
  // Write mode was switched on again at 1000 and lasts 1800 s, so 1799.6 s later 0.4 s remain.
  wall_.advance(1799.6);  // 0.4 s left counts as off
  EXPECT_EQ(refusal(request({{"value", 1}})), off);
  EXPECT_EQ(device_.connects(), 0);
}

}  // namespace
}  // namespace brisel::device
