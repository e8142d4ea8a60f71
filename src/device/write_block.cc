// Block writes: checks and encoding first, then read, write and read-back in one pool
// session so that no other request's traffic comes between them.
#include "device/write_block.h"

#include "device/write_value.h"
#include "modbus/modbus_framing.h"
#include "modbus/target.h"
#include "register_data/block_values.h"
#include "request/brisel_error.h"
#include "request/member.h"
#include "request/numbers.h"
#include "util/clock.h"
#include "util/text.h"

namespace brisel::device {

using connection_pool::_shared;
using connection_pool::ConnectionUnavailable;
using connection_pool::SharedClient;
using modbus::_target;
using modbus::ModbusAnswer;
using modbus::ModbusError;
using modbus::OsError;
using modbus::Target;
using register_data::_word;
using register_data::block_coils;
using register_data::block_comparison;
using register_data::block_words;
using register_data::masked_word;
using request::_int;
using request::member_or;

namespace {

// Where a block goes: target, unit, first address; bits for coils, else words.
struct Block {
  Target target;
  int unit_id = 1;
  int address = 0;
  bool coils = false;
  std::vector<std::uint16_t> words;
  std::vector<bool> bits;

  int count() const { return static_cast<int>(coils ? bits.size() : words.size()); }
  Json written() const {
    Json out = Json::array();
    if (coils)
      for (bool b : bits) out.push_back(b);
    else
      for (auto w : words) out.push_back(w);
    return out;
  }
};

Block block_target(const Json& request, const char* address_key) {
  Block block;
  block.target = _target(request);
  block.unit_id = static_cast<int>(_int(member_or(request, "unit_id", Json(1)), "Unit-ID", 0, 247));
  block.address = static_cast<int>(_int(member_or(request, address_key, Json(0)), "Registeradresse", 0, 65535));
  return block;
}

std::optional<std::string> order_of(const Json& request) {
  Json order = member_or(request, "order", Json());
  if (!truthy(order)) return std::nullopt;
  return value_text(order);
}

// The block as the device holds it now; null when it gave no usable answer (a read-back
// after a confirmed write must not turn the write into a failure).
Json read_block(SharedClient& client, const Block& block) {
  std::optional<ModbusAnswer> answer;
  try {
    answer = modbus::_call_read(client, block.coils ? 1 : 3, block.address, block.count(), block.unit_id);
  } catch (const ModbusError&) {
  } catch (const OsError&) {
  } catch (const ConnectionUnavailable&) {
  }
  if (!answer || answer->is_error) return nullptr;
  Json out = Json::array();
  if (block.coils) {
    if (answer->bits.size() < block.bits.size()) return nullptr;
    for (int i = 0; i < block.count(); ++i) out.push_back(static_cast<bool>(answer->bits[i]));
  } else {
    if (answer->registers.size() < block.words.size()) return nullptr;
    for (int i = 0; i < block.count(); ++i) out.push_back(answer->registers[i]);
  }
  return out;
}

// Whether the read-back `after` holds what `block` wrote; null without a read-back.
Json verified_of(const Block& block, const Json& after) {
  return after.is_null() ? Json() : Json(after == block.written());
}

Json attempt_of(const Block& block, int function, const Json& before) {
  return write_attempt(block.target, block.unit_id, function, block.address, block.written(), before);
}

// The common part of every block answer.
Json block_answer(const Block& block, const char* function, const Json& before, const Json& after) {
  Json written = block.written();
  Json verified = verified_of(block, after);
  return {{"ok", true},
          {"time", wall_seconds()},
          {"connection", modbus::device_text(block.target)},
          {"unit_id", block.unit_id},
          {"function", function},
          {"address", block.address},
          {"registers", written},
          {"readback", after},
          {"verified", verified},
          {"comparison", block_comparison(block.address, written, before, after)}};
}

Block plan_block(const Json& request) {
  Block block = block_target(request, "address");
  long long function = _int(member_or(request, "function", Json(16)), "Funktionscode", 1, 127);
  if (function != 15 && function != 16)
    throw BriselError("Blockschreiben unterstützt FC15 (Coils) und FC16 (Holding Register).");
  const Json& values = request::member_or_null(request, "values");
  block.coils = function == 15;
  if (block.coils)
    block.bits = block_coils(values, block.address);
  else
    block.words = block_words(values, block.address, value_text(member_or(request, "data_type", Json("uint16"))),
                              order_of(request), register_data::MAX_BLOCK_REGISTERS, "FC16");
  return block;
}

}  // namespace

Json write_block(const Json& request, const WriteMode& mode, ConnectionPool& pool, WriteJournal& journal) {
  if (truthy(member_or(request, "preview", Json(false)))) {
    Block block = plan_block(request);
    return {{"ok", true},
            {"preview", true},
            {"function", block.coils ? "FC15" : "FC16"},
            {"address", block.address},
            {"registers", block.written()}};
  }
  _require_write_allowed(request, mode);
  Block block = plan_block(request);
  Json before, after;
  _shared(
      block.target, "Schreiben",
      [&](SharedClient& client) {
        before = read_block(client, block);
        JournaledWrite entry(journal, attempt_of(block, block.coils ? 15 : 16, before));
        entry.send([&] {
          if (block.coils)
            return client.send_request(modbus::write_coils_request(block.address, block.bits), block.unit_id);
          return client.write_registers(block.address, block.words, block.unit_id);
        });
        after = read_block(client, block);
        entry.finish(after, verified_of(block, after));
      },
      false, pool);
  return block_answer(block, block.coils ? "FC15" : "FC16", before, after);
}

Json mask_write(const Json& request, const WriteMode& mode, ConnectionPool& pool, WriteJournal& journal) {
  bool preview = truthy(member_or(request, "preview", Json(false)));
  if (!preview) _require_write_allowed(request, mode);
  Block block = block_target(request, "address");
  auto and_mask = _word(member_or(request, "and_mask", Json(0xFFFF)), "UND-Maske");
  auto or_mask = _word(member_or(request, "or_mask", Json(0)), "ODER-Maske");
  block.words = {0};
  Json before, after;
  _shared(
      block.target, preview ? "Vorschau Maskenschreiben" : "Schreiben",
      [&](SharedClient& client) {
        before = read_block(client, block);
        if (before.is_null())
          throw BriselError("Das Register konnte vor dem Maskenschreiben nicht gelesen werden.", 502);
        if (preview) return;
        // The log keeps the two masks as the words sent.
        Block masks = block;
        masks.words = {and_mask, or_mask};
        JournaledWrite entry(journal, attempt_of(masks, 22, before));
        entry.send([&] {
          return client.send_request(modbus::mask_write_request(block.address, and_mask, or_mask), block.unit_id);
        });
        after = read_block(client, block);
        Block expected = block;
        expected.words = {masked_word(before[0].get<std::uint16_t>(), and_mask, or_mask)};
        entry.finish(after, verified_of(expected, after));
      },
      false, pool);
  auto current = before[0].get<std::uint16_t>();
  std::uint16_t result = masked_word(current, and_mask, or_mask);
  if (preview)
    return {{"ok", true}, {"preview", true}, {"address", block.address}, {"before", current}, {"result", result}};
  block.words = {result};
  Json answer = block_answer(block, "FC22", before, after);
  answer["and_mask"] = and_mask;
  answer["or_mask"] = or_mask;
  answer["before"] = current;
  answer["result"] = result;
  return answer;
}

Json read_write(const Json& request, const WriteMode& mode, ConnectionPool& pool, WriteJournal& journal) {
  _require_write_allowed(request, mode);
  Block block = block_target(request, "write_address");
  int read_address = static_cast<int>(_int(member_or(request, "read_address", Json(0)), "Leseadresse", 0, 65535));
  int read_count = static_cast<int>(_int(member_or(request, "read_count", Json(1)), "Anzahl", 1, 125));
  if (read_address + read_count - 1 > 65535) throw BriselError("Der Block reicht über Adresse 65535 hinaus.");
  block.words = block_words(request::member_or_null(request, "values"), block.address, "uint16", std::nullopt,
                            register_data::MAX_READ_WRITE_WORDS, "FC23");
  Json before, after;
  ModbusAnswer answer;
  _shared(
      block.target, "Schreiben",
      [&](SharedClient& client) {
        before = read_block(client, block);
        JournaledWrite entry(journal, attempt_of(block, 23, before));
        answer = entry.send([&] {
          return client.send_request(modbus::read_write_request(read_address, read_count, block.address, block.words),
                                     block.unit_id);
        });
        after = read_block(client, block);
        entry.finish(after, verified_of(block, after));
      },
      false, pool);
  Json out = block_answer(block, "FC23", before, after);
  out["write_address"] = block.address;
  out["read_address"] = read_address;
  out["read_values"] = answer.registers;
  return out;
}

}  // namespace brisel::device
