// Fuzzes the handling of device answers: the Modbus client over Modbus TCP, RTU, ASCII and UDP framing,
// talking to a device whose answers (split into arbitrary pieces) come from the input, for
// every request the client sends; then the frame parsers on their own. Protocol failures
// are ModbusError; anything else that escapes is a finding.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "fuzz/fuzz_input.h"
#include "modbus/modbus_client.h"
#include "modbus/modbus_framing.h"
#include "modbus/modbus_transport.h"

namespace brisel::fuzz {
namespace {

using namespace modbus;

// A device whose answer to the n-th request is the n-th byte string of the script, handed
// out `piece` bytes per read. When an answer is used up, a TCP device closes the connection
// and an RTU line falls silent.
class ScriptedTransport : public ByteTransport {
 public:
  ScriptedTransport(std::vector<Bytes> answers, std::size_t piece, bool rtu)
      : answers_(std::move(answers)), piece_(piece), rtu_(rtu) {}

  std::string open(double) override {
    open_ = true;
    return "";
  }
  void close() override { open_ = false; }
  bool is_open() const override { return open_; }
  void send(const std::uint8_t*, std::size_t, double) override {
    current_ = next_ < answers_.size() ? answers_[next_++] : Bytes{};
    at_ = 0;
  }
  platform::ReadResult receive(std::uint8_t* data, std::size_t size, double timeout_s) override {
    if (!open_) return {platform::ReadResult::closed, 0};
    if (at_ < current_.size()) {
      std::size_t n = std::min({size, piece_, current_.size() - at_});
      std::memcpy(data, current_.data() + at_, n);
      at_ += n;
      return {platform::ReadResult::data, n};
    }
    if (rtu_ || timeout_s <= 0) return {platform::ReadResult::timeout, 0};
    return {platform::ReadResult::closed, 0};
  }
  double silence_s() const override { return rtu_ ? 0.0005 : 0; }

 private:
  std::vector<Bytes> answers_;
  std::size_t piece_;
  bool rtu_;
  bool open_ = false;
  Bytes current_;
  std::size_t next_ = 0;
  std::size_t at_ = 0;
};

// Every request the client sends.
enum class Op { coils, discrete_inputs, holding, input, write_coil, write_register, write_registers, identification };
constexpr Op OPS[] = {Op::coils,      Op::discrete_inputs, Op::holding,         Op::input,
                      Op::write_coil, Op::write_register,  Op::write_registers, Op::identification};

struct Call {
  Op op;
  int unit_id;
  int address;
  int count;  // bits or registers read, registers written; the read code of an identification
};

Call next_call(Input& in) {
  Call c{OPS[in.pick(std::size(OPS))], in.byte(), in.word(), 1};
  if (c.op == Op::coils || c.op == Op::discrete_inputs) c.count = in.word() % MAX_READ_BITS + 1;
  if (c.op == Op::holding || c.op == Op::input) c.count = in.byte() % MAX_READ_REGISTERS + 1;
  if (c.op == Op::write_registers) c.count = in.byte() % MAX_WRITE_REGISTERS + 1;
  if (c.op == Op::identification) {
    c.count = in.byte() % 4 + 1;
    c.address &= 0xFF;  // the object id
    return c;
  }
  c.address = std::min(c.address, 65536 - c.count);
  return c;
}

ModbusRequest request_of(const Call& c) {
  switch (c.op) {
    case Op::coils: return read_request(FC_READ_COILS, c.address, c.count);
    case Op::discrete_inputs: return read_request(FC_READ_DISCRETE_INPUTS, c.address, c.count);
    case Op::holding: return read_request(FC_READ_HOLDING_REGISTERS, c.address, c.count);
    case Op::input: return read_request(FC_READ_INPUT_REGISTERS, c.address, c.count);
    case Op::write_coil: return write_coil_request(c.address, true);
    case Op::write_register: return write_register_request(c.address, 0x1234);
    case Op::write_registers: return write_registers_request(c.address, std::vector<std::uint16_t>(c.count, 7));
    case Op::identification: return device_identification_request(c.count, c.address);
  }
  return {};
}

std::optional<ModbusAnswer> send_request(ModbusClient& client, const Call& c) {
  switch (c.op) {
    case Op::coils: return client.read_coils(c.address, c.count, c.unit_id);
    case Op::discrete_inputs: return client.read_discrete_inputs(c.address, c.count, c.unit_id);
    case Op::holding: return client.read_holding_registers(c.address, c.count, c.unit_id);
    case Op::input: return client.read_input_registers(c.address, c.count, c.unit_id);
    case Op::write_coil: return client.write_coil(c.address, true, c.unit_id);
    case Op::write_register: return client.write_register(c.address, 0x1234, c.unit_id);
    case Op::write_registers:
      return client.write_registers(c.address, std::vector<std::uint16_t>(c.count, 7), c.unit_id);
    case Op::identification: return client.read_device_identification(c.count, c.address, c.unit_id);
  }
  return std::nullopt;
}

template <typename Parse>
void expect_modbus_error(Parse parse) {
  try {
    parse();
  } catch (const ModbusError&) {
  }
}

}  // namespace
}  // namespace brisel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brisel::fuzz;
  Input in(data, size);
  std::uint8_t mode = in.byte();
  int kind = mode >> 4 & 3;
  Framing framing = kind == 1 ? Framing::ascii : kind == 2 ? Framing::udp : (mode & 1) ? Framing::rtu : Framing::tcp;
  bool rtu = framing != Framing::tcp;  // a line (or datagrams) that falls silent rather than closes
  std::size_t piece = (mode >> 1 & 7) == 0 ? 256 : (mode >> 1 & 7);
  std::vector<Call> calls;
  std::vector<Bytes> answers;
  for (int i = 0; i < 8 && (i == 0 || in.byte() != 0); ++i) {
    calls.push_back(next_call(in));
    std::size_t length = in.word() % 300;
    Bytes answer;
    for (std::size_t k = 0; k < length; ++k) answer.push_back(in.byte());
    answers.push_back(std::move(answer));
  }

  // The parsers on their own, each answer taken as a frame and as a PDU.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Bytes& a = answers[i];
    ModbusRequest request = request_of(calls[i]);
    if (a.size() >= MBAP_HEADER_SIZE) expect_modbus_error([&] { parse_mbap_header(a.data()); });
    expect_modbus_error([&] {
      std::size_t need = rtu_answer_size(request, a.data(), a.size());
      if (need && need <= a.size()) parse_rtu_answer(request, a.data(), need);
    });
    expect_modbus_error([&] { parse_answer(request, a.data(), a.size(), 1); });
    expect_modbus_error([&] { parse_ascii_answer(request, a.data(), a.size()); });
  }

  // The client, request after request on one connection.
  auto transport = std::make_unique<ScriptedTransport>(answers, piece, rtu);
  auto client = make_client(std::move(transport), framing, 0.002);
  for (const Call& c : calls) {
    try {
      if (!client->connected()) client->connect();
      send_request(*client, c);
    } catch (const ModbusError&) {
    } catch (const OsError&) {
    }
  }
  return 0;
}
