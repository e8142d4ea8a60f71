/*
 * Checks the texts for Modbus exceptions and the way `_shared` lends a client and translates
 * failures, without a network. ScriptedDevice supplies the factory for a pool local to the test,
 * so requests run through the real SharedClient and pool but end in a script. The script records
 * each call as a short string, which lets the tests tell what reached the device from what was
 * stopped earlier. Failures are caught outside `_shared` and reduced to a status and a message.
 */
#include "connection_pool/shared_client.h"

#include <gtest/gtest.h>

#include "request/brisel_error.h"
#include "testing/error_of.h"
#include "testing/manual_clock.h"
#include "testing/scripted_client.h"

namespace brisel::connection_pool {

using modbus::exception_text;
using modbus::exception_text_for;
using modbus::ModbusIOError;

namespace {

using testing::ScriptedDevice;

// The code may arrive as a number or as text. "2" and " 2 " are read as 2, while "2.0" is not a
// whole number and is quoted back like any other word. A null code is shown as None, and numbers
// without a text of their own, such as 7 and 12, still appear in the message.
TEST(ClientAdapterTest, ExceptionTexts) {
  const std::string address_hint =
      "Modbus-Ausnahme 2 – unzulässige Datenadresse. Das Gerät kennt mindestens eine Adresse im Bereich nicht. "
      "Startadresse und Anzahl laut Registerliste prüfen; bei 32-Bit-Werten genau auf der ersten Adresse des "
      "Werts beginnen. Zählt die Registerliste ab 1 (z. B. 40001), die Adresse um 1 verringern.";
  const std::string unknown = " – unbekannte Ausnahme. Registerliste des Herstellers prüfen.";
  struct Case {
    Json code;
    std::string text;
  };
  const Case cases[] = {
      {2, address_hint},
      {"2", address_hint},
      {" 2 ", address_hint},
      {7, "Modbus-Ausnahme 7" + unknown},
      {12, "Modbus-Ausnahme 12" + unknown},
      {"unbekannt", "Modbus-Ausnahme vom Gerät (Code unbekannt)."},
      {"2.0", "Modbus-Ausnahme vom Gerät (Code 2.0)."},
      {nullptr, "Modbus-Ausnahme vom Gerät (Code None)."},
      {5,
       "Modbus-Ausnahme 5 – Bestätigung – Verarbeitung läuft. Das Gerät bearbeitet die Anfrage noch. Kurz "
       "warten und erneut lesen."},
      {11,
       "Modbus-Ausnahme 11 – Gateway: Zielgerät antwortet nicht. Hinter dem Gateway antwortet unter dieser "
       "Unit-ID niemand. ID, Verkabelung und Baudrate prüfen."},
  };
  // dump() keeps the quotes, so a failure shows whether the case was 2 or "2".
  for (const Case& c : cases) EXPECT_EQ(exception_text(c.code), c.text) << c.code.dump();
  EXPECT_EQ(exception_text(2), address_hint);
}

// The reads, the single writes and FC16 keep the texts about reading registers; the other
// functions word their own hints.
TEST(ClientAdapterTest, ExceptionTextsByFunction) {
  const std::string not_supported = "Modbus-Ausnahme 1 – unzulässige Funktion. Gerät unterstützt diese Funktion nicht.";
  const std::string fewer =
      "Modbus-Ausnahme 3 – unzulässiger Datenwert. Die Anzahl ist für dieses Gerät zu gross "
      "oder passt nicht zum Datentyp. Weniger Register auf einmal lesen.";
  struct Case {
    int function;
    Json code;
    std::string text;
  };
  // The function matters only where the general advice would mislead. Code 3 tells FC16 to read
  // fewer registers, FC23 to write fewer values and FC08 to check the subfunction. Pairs without
  // wording of their own, such as FC22 with code 2, fall back to exception_text.
  const Case cases[] = {
      {3, 1, exception_text(1)},
      {6, 3, fewer},
      {16, 3, fewer},
      {43, 1, not_supported},
      {8, 1, not_supported},
      {17, "1", not_supported},
      {8, 3,
       "Modbus-Ausnahme 3 – unzulässiger Datenwert. Das Gerät lehnt die Daten der Anfrage ab. Unterfunktion, "
       "Objekt-ID und Länge prüfen."},
      {23, 3,
       "Modbus-Ausnahme 3 – unzulässiger Datenwert. Das Gerät lehnt Anzahl oder Wert ab. Weniger Werte auf "
       "einmal schreiben und den Wertebereich laut Registerliste prüfen."},
      {22, 1,
       "Modbus-Ausnahme 1 – unzulässige Funktion. Gerät unterstützt diese Funktion nicht. Werte einzeln "
       "schreiben (FC05 für Coils, FC06 oder FC16 für Register)."},
      {22, 2, exception_text(2)},
      {43, 6, exception_text(6)},
      {43, "unbekannt", "Modbus-Ausnahme vom Gerät (Code unbekannt)."},
  };
  for (const Case& c : cases) EXPECT_EQ(exception_text_for(c.function, c.code), c.text) << c.function << " " << c.code;
}

const Target DEVICE{"192.168.1.10", 502, 0.8, modbus::Transport::tcp, 0, 0, ""};

// A status of 0 from error_of stands for a run that did not throw and is reported as 200.
// `message` is written only on a failure and otherwise keeps its old content.
int status_of(const std::function<void()>& run, std::string* message = nullptr) {
  auto [status, text] = testing::error_of(run);
  if (message && status) *message = text;
  return status ? status : 200;
}

TEST(ClientAdapterTest, CallReadDispatchesByFunctionCode) {
  ScriptedDevice device;
  ConnectionPool pool(device.factory());
  std::string message;
  EXPECT_EQ(status_of(
                [&] {
                  _shared(
                      DEVICE, "Decoder",
                      [](SharedClient& c) {
                        // The address carries the function code, so the recorded call proves the
                        // dispatch: fc 3 reads address 103 and must appear as "FC03 103 2 @9".
                        for (int fc = 1; fc <= 4; ++fc)
                          EXPECT_EQ(_call_read(c, fc, 100 + fc, 2, 9)->registers.at(0), 7);
                        c.write_registers(5, {1, 2, 3}, 1);
                        // `_call_read` refuses code 5 before it uses the client. The 400 is not a
                        // ConnectionUnavailable, so it leaves `_shared` unchanged, and the count
                        // stays at four reads plus one write.
                        _call_read(c, 5, 0, 1, 1);
                      },
                      false, pool);
                },
                &message),
            400);
  EXPECT_EQ(message, "Unterstützt werden die Funktionscodes FC01 bis FC04.");
  EXPECT_EQ(device.calls(), (std::vector<std::string>{"FC01 101 2 @9", "FC02 102 2 @9", "FC03 103 2 @9",
                                                      "FC04 104 2 @9", "FC16 5 3 @1"}));
  EXPECT_EQ(pool.status().at(0)["requests"], 5);  // the refused code sent nothing
}

TEST(ClientAdapterTest, SharedTurnsUnavailableConnectionsInto503) {
  ScriptedDevice device;
  testing::ManualClock clock(1000);
  ConnectionPool pool(device.factory(), clock.clock());
  // Every request that reaches the device fails. The first read drops the connection, and the
  // second is refused by the pool: `reads` stops at 1 and the device has seen 1 call.
  device.reply = []() -> ScriptedDevice::Answer { throw ModbusIOError("Keine Antwort"); };
  std::string message;
  int reads = 0;
  EXPECT_EQ(status_of(
                [&] {
                  _shared(
                      DEVICE, "Decoder",
                      [&](SharedClient& c) {
                        EXPECT_THROW(c.read_holding_registers(0, 1, 1), ModbusIOError);
                        ++reads;
                        c.read_holding_registers(0, 1, 1);
                        ++reads;
                      },
                      false, pool);
                },
                &message),
            503);
  EXPECT_EQ(message, "Verbindung zu 192.168.1.10:502 · Modbus TCP wurde getrennt.");
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(device.calls().size(), 1u);

  // Other failures pass through unchanged.
  EXPECT_THROW(_shared(
                   DEVICE, "Decoder", [](SharedClient& c) { c.read_coils(0, 1, 1); }, false, pool),
               ModbusIOError);

  Json status = connection_status(pool);
  EXPECT_EQ(status["ok"], true);
  // Two sessions ran under the same name, and the row lists it once.
  EXPECT_EQ(status["connections"].at(0)["users"], Json::parse(R"(["Decoder"])"));
}

TEST(ClientAdapterTest, SharedReportsRefusedConnectsAs503) {
  ScriptedDevice device;
  device.refuse = true;
  ConnectionPool pool(device.factory());
  std::string message;
  EXPECT_EQ(status_of(
                [&] {
                  _shared(
                      DEVICE, "Verbindung", [](SharedClient&) {}, true, pool);
                },
                &message),
            503);
  // Only the start of the message is compared, up to the cause; the advice that follows it is left
  // open.
  EXPECT_EQ(message.rfind("Keine TCP-Verbindung zu 192.168.1.10:502 · Modbus TCP. Verbindung abgelehnt", 0), 0u);
}

}  // namespace
}  // namespace brisel::connection_pool
