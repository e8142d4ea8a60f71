// Write attempts recorded around their exchange: announced first, completed with the
// outcome once the answer is in.
#include "device/write_journal.h"

#include "connection_pool/connection_pool.h"
#include "connection_pool/shared_client.h"
#include "device/write_value.h"
#include "modbus/function_codes.h"
#include "request/brisel_error.h"

namespace brisel::device {
namespace {

class NoJournal : public WriteJournal {
 public:
  std::int64_t sent(const Json&) override { return 0; }
  void answered(std::int64_t, const Json&) noexcept override {}
};

}  // namespace

WriteJournal& no_journal() {
  static NoJournal journal;
  return journal;
}

Json write_attempt(const modbus::Target& target, int unit_id, int function, const Json& address, const Json& words,
                   const Json& before) {
  return {{"connection", target.label()},
          {"connection_key", connection_pool::key_text(connection_pool::key_for(target))},
          {"unit_id", unit_id},
          {"function", function},
          {"address", address},
          {"words", words},
          {"before", before}};
}

JournaledWrite::JournaledWrite(WriteJournal& journal, const Json& attempt)
    : journal_(journal), id_(journal.sent(attempt)) {}

modbus::ModbusAnswer JournaledWrite::send(const std::function<std::optional<modbus::ModbusAnswer>()>& send) {
  std::optional<modbus::ModbusAnswer> answer;
  bool silent = false;
  try {
    return _confirmed_write([&] {
      try {
        answer = send();
      } catch (const modbus::ModbusIOError& e) {
        silent = modbus::is_no_answer(e);
        throw;
      }
      return answer;
    });
  } catch (const BriselError& e) {
    // The answer tells a refusal from a lost exchange; silence is kept apart from a broken
    // answer, as the device may still have taken the write.
    const char* outcome = answer && answer->is_error         ? OUTCOME_REJECTED
                          : silent || e.status_code() == 504 ? OUTCOME_NO_ANSWER
                                                             : OUTCOME_FAILED;
    Json result{{"outcome", outcome}, {"error", e.what()}};
    if (answer) result["response_pdu"] = modbus::hex_text(answer->pdu);
    journal_.answered(id_, result);
    throw;
  } catch (const connection_pool::ConnectionUnavailable& e) {
    journal_.answered(id_, {{"outcome", OUTCOME_FAILED}, {"error", e.what()}});
    throw;
  }
}

void JournaledWrite::finish(const Json& readback, const Json& verified) {
  journal_.answered(id_, {{"outcome", OUTCOME_CONFIRMED}, {"readback", readback}, {"verified", verified}});
}

}  // namespace brisel::device
