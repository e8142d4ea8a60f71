// A Modbus client in memory whose answers the test scripts: for the pool's bookkeeping and
// the borrowed client, where a real device on a socket would add nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "modbus/modbus_client.h"
#include "modbus/target.h"

namespace brisel::testing {

// Every client made by `factory()` shares this state. Each operation is recorded as
// "FC03 100 2 @9" (function, address, count or value, unit) and answered by `reply`, which
// may throw; the default answers one register holding 7.
class ScriptedDevice {
 public:
  using Answer = std::optional<modbus::ModbusAnswer>;

  std::atomic<bool> refuse{false};  // connect() fails
  std::atomic<int> connect_attempts{0};
  std::atomic<int> closes{0};  // closes of an open connection
  std::function<Answer()> reply = [] {
    modbus::ModbusAnswer answer;
    answer.registers = {7};
    return Answer(answer);
  };

  std::function<std::unique_ptr<modbus::ModbusClient>(const modbus::Target&)> factory() {
    return [this](const modbus::Target&) { return std::make_unique<Client>(*this); };
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(guard_);
    return calls_;
  }

 private:
  class Client : public modbus::ModbusClient {
   public:
    explicit Client(ScriptedDevice& device) : device_(device) {}
    bool connect() override {
      device_.connect_attempts++;
      return open_ = !device_.refuse;
    }
    void close() override {
      if (open_) device_.closes++;
      open_ = false;
    }
    bool connected() const override { return open_; }
    Answer read_coils(int a, int n, int u) override { return answer("FC01", a, n, u); }
    Answer read_discrete_inputs(int a, int n, int u) override { return answer("FC02", a, n, u); }
    Answer read_holding_registers(int a, int n, int u) override { return answer("FC03", a, n, u); }
    Answer read_input_registers(int a, int n, int u) override { return answer("FC04", a, n, u); }
    Answer write_coil(int a, bool v, int u) override { return answer("FC05", a, v, u); }
    Answer write_register(int a, std::uint16_t v, int u) override { return answer("FC06", a, v, u); }
    Answer write_registers(int a, const std::vector<std::uint16_t>& v, int u) override {
      return answer("FC16", a, static_cast<int>(v.size()), u);
    }
    // Recorded as "FC43 {object id} {read code} @unit".
    Answer read_device_identification(int read_code, int object_id, int u) override {
      return answer("FC43", object_id, read_code, u);
    }

   private:
    Answer answer(const char* function, int address, int count, int unit_id) {
      {
        std::lock_guard lock(device_.guard_);
        device_.calls_.push_back(std::string(function) + " " + std::to_string(address) + " " + std::to_string(count) +
                                 " @" + std::to_string(unit_id));
      }
      return device_.reply();
    }
    ScriptedDevice& device_;
    bool open_ = false;
  };

  mutable std::mutex guard_;
  std::vector<std::string> calls_;
};

}  // namespace brisel::testing
