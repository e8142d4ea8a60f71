// Our own client for a FakeModbusDevice, for tests that run once per transport.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "modbus/modbus_client.h"
#include "testing/fake_modbus.h"

namespace brisel::testing {

// A client for `device`, not yet connected: Modbus TCP, RTU or ASCII framing on its TCP port,
// Modbus UDP, or its pseudo-terminal at 9600 8N1 with RTU or ASCII (a pseudo-terminal keeps 8
// data bits and no parity whatever it is asked).
inline std::unique_ptr<modbus::ModbusClient> client_for(const FakeModbusDevice& device,
                                                        FakeModbusDevice::Transport transport, double timeout_s) {
  using T = FakeModbusDevice::Transport;
  using modbus::Framing;
  if (transport == T::rtu_serial || transport == T::ascii_serial) {
    Framing framing = transport == T::ascii_serial ? Framing::ascii : Framing::rtu;
    return modbus::make_serial_client({device.serial_port(), 9600, 8, modbus::Parity::none, 1, timeout_s, framing});
  }
  Framing framing = transport == T::tcp         ? Framing::tcp
                    : transport == T::ascii_tcp ? Framing::ascii
                    : transport == T::udp       ? Framing::udp
                                                : Framing::rtu;
  return modbus::make_tcp_client({"127.0.0.1", device.port(), timeout_s, framing});
}

// The test-name part of a transport parameter: "Tcp", "RtuOverTcp", "Serial", "AsciiOverTcp",
// "AsciiSerial", "Udp".
inline std::string transport_test_name(const ::testing::TestParamInfo<FakeModbusDevice::Transport>& info) {
  const char* names[] = {"Tcp", "RtuOverTcp", "Serial", "AsciiOverTcp", "AsciiSerial", "Udp"};
  return names[static_cast<int>(info.param)];
}

}  // namespace brisel::testing
