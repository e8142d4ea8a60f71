// The Modbus client: frames requests for Modbus TCP, RTU, ASCII or UDP, sends them over a
// byte transport and waits for the matching answer, never longer than the timeout.
#include "modbus/modbus_client.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>
#include <utility>

#include "modbus/modbus_framing.h"
#include "modbus/modbus_transport.h"
#include "util/clock.h"

namespace brisel::modbus {

bool is_no_answer(const ModbusIOError& error) { return std::string_view(error.what()).starts_with(NO_ANSWER_TEXT); }

std::optional<ModbusAnswer> ModbusOperations::read_device_identification(int, int, int) {
  throw ModbusError("Geräteidentifikation wird von diesem Client nicht unterstützt.");
}

std::optional<ModbusAnswer> ModbusOperations::send_request(const ModbusRequest&, int) {
  throw ModbusError("Diese Anfrage wird von diesem Client nicht unterstützt.");
}

namespace {

// Over TCP a gateway may split an RTU frame: an answer of unknown length ends at a pause of
// this length only once the bytes so far carry a valid CRC.
constexpr double TCP_FRAME_PAUSE_S = 0.1;

bool crc_holds(const std::uint8_t* frame, std::size_t size) {
  if (size < 4) return false;
  std::uint16_t crc = crc16_modbus(frame, size - 2);
  return frame[size - 2] == (crc & 0xFF) && frame[size - 1] == (crc >> 8);
}

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

// The unit id (or function code) that the hex pair at `text` of an ASCII frame names; -1
// when it is no hex pair.
int ascii_byte(const std::uint8_t* text) {
  std::optional<Bytes> byte = hex_pairs(text, 2);
  return byte ? (*byte)[0] : -1;
}

// An RTU or ASCII request that went unanswered: its unit, and until when its answer may still come
// (one more timeout). unit_id -1: none.
struct LateAnswer {
  int unit_id = -1;
  double until = 0;
};

FrameEvent frame_event(Direction direction, int unit_id, int function, const std::uint8_t* bytes, std::size_t size,
                       bool ascii) {
  FrameEvent event;
  event.ascii = ascii;
  event.direction = direction;
  event.unit_id = unit_id;
  event.function = function;
  event.bytes = bytes;
  event.size = size;
  return event;
}

class Client : public ModbusClient {
 public:
  Client(std::unique_ptr<ByteTransport> transport, Framing framing, double timeout_s, const SerialLine& line)
      : transport_(std::move(transport)),
        framing_(framing),
        timeout_s_(timeout_s),
        line_(line),
        setting_(transport_->setting()) {}
  ~Client() override { close(); }

  bool connect() override {
    close();
    last_error_ = transport_->open(timeout_s_);
    return last_error_.empty();
  }
  void close() override {
    transport_->close();
    begin_ = end_ = 0;
    late_ = {};
  }
  bool connected() const override { return transport_->is_open(); }
  std::string last_error() const override { return last_error_; }

  std::optional<ModbusAnswer> read_coils(int address, int count, int unit_id) override {
    return exchange(read_request(FC_READ_COILS, address, count), unit_id);
  }
  std::optional<ModbusAnswer> read_discrete_inputs(int address, int count, int unit_id) override {
    return exchange(read_request(FC_READ_DISCRETE_INPUTS, address, count), unit_id);
  }
  std::optional<ModbusAnswer> read_holding_registers(int address, int count, int unit_id) override {
    return exchange(read_request(FC_READ_HOLDING_REGISTERS, address, count), unit_id);
  }
  std::optional<ModbusAnswer> read_input_registers(int address, int count, int unit_id) override {
    return exchange(read_request(FC_READ_INPUT_REGISTERS, address, count), unit_id);
  }
  std::optional<ModbusAnswer> write_coil(int address, bool value, int unit_id) override {
    return exchange(write_coil_request(address, value), unit_id);
  }
  std::optional<ModbusAnswer> write_register(int address, std::uint16_t value, int unit_id) override {
    return exchange(write_register_request(address, value), unit_id);
  }
  std::optional<ModbusAnswer> write_registers(int address, const std::vector<std::uint16_t>& values,
                                              int unit_id) override {
    return exchange(write_registers_request(address, values), unit_id);
  }
  std::optional<ModbusAnswer> read_device_identification(int read_code, int object_id, int unit_id) override {
    return exchange(device_identification_request(read_code, object_id), unit_id);
  }
  std::optional<ModbusAnswer> send_request(const ModbusRequest& request, int unit_id) override {
    return exchange(request, unit_id);
  }
  void set_traffic(std::shared_ptr<TrafficRing> ring) override { traffic_ = std::move(ring); }

 private:
  // One request and its answer, repeated as often as the line's retries allow while no
  // (readable) answer comes.
  ModbusAnswer exchange(const ModbusRequest& request, int unit_id) {
    for (int attempt = 0;; ++attempt) {
      try {
        return exchange_once(request, unit_id);
      } catch (const ModbusIOError&) {
        if (attempt >= line_.retries || !transport_->is_open()) throw;
      }
    }
  }

  // Keeps the line quiet for t3.5 after the last frame, and for the turnaround time after a
  // broadcast, which no device answers but every device has to digest.
  void keep_quiet() {
    double wait = quiet_until_ - monotonic_seconds();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
  }

  void note_line_free(int unit_id) {
    double quiet = transport_->quiet_s();
    if (unit_id == 0) quiet = std::max(quiet, line_.turnaround_s);
    quiet_until_ = monotonic_seconds() + quiet;
  }

  // Serial framings, where a two-wire adapter may return what it sends.
  bool line_framing() const { return framing_ == Framing::rtu || framing_ == Framing::ascii; }

  // What came since the request went out begins with the request itself: a two-wire adapter
  // that returns what it sends. Not with echo suppression, which has taken the echo already.
  bool echoed() const {
    if (!line_framing() || line_.echo || sent_.empty()) return false;
    std::size_t size = std::min(end_, sent_.size());
    return size >= 4 && std::equal(sent_.begin(), sent_.begin() + static_cast<std::ptrdiff_t>(size), buffer_.begin());
  }

  // With echo suppression: drops the echo of `frame` in front of the answer. Bytes that differ
  // from it are the answer (an adapter that does not echo after all).
  void drop_echo(const Bytes& frame, double deadline) {
    for (std::size_t i = 0; i < frame.size(); ++i) {
      need(i + 1, deadline, i > 0 && framing_ == Framing::rtu ? transport_->gap_s() : 0);
      if (buffer_[begin_ + i] != frame[i]) return;
    }
    begin_ += frame.size();
  }

  // The unit a received frame comes from: the first byte of an RTU frame, the first hex pair
  // after ":" of an ASCII frame; -1 when it cannot be told.
  int unit_of(const std::uint8_t* frame, std::size_t size) const {
    if (framing_ == Framing::ascii) return size > 2 && frame[0] == ':' ? ascii_byte(frame + 1) : -1;
    return size > 0 ? frame[0] : -1;
  }

  // One request and its answer. System failures become OsError and a closed peer a
  // ModbusConnectionError; both leave the client closed, as the connection is unusable.
  ModbusAnswer exchange_once(const ModbusRequest& request, int unit_id) {
    if (unit_id < 0 || unit_id > 255) throw ModbusError("Ungültige Unit-ID " + std::to_string(unit_id) + ".");
    if (!transport_->is_open()) throw ModbusConnectionError("Keine Verbindung zum Gerät (nicht verbunden).");
    struct LineFree {
      Client& client;
      int unit_id;
      ~LineFree() { client.note_line_free(unit_id); }
    } line_free{*this, unit_id};
    request_ = &request;
    sent_at_ = -1;
    try {
      LateAnswer late = std::exchange(late_, {});
      if (late.unit_id == unit_id) {
        wait_out(late);
        late = {};
      }
      keep_quiet();
      discard_input(late);
      Bytes frame = build_frame(request, unit_id);
      double deadline = monotonic_seconds() + timeout_s_;
      unit_id_ = unit_id;
      sent_ = frame;
      transport_->send(frame.data(), frame.size(), timeout_s_);
      if (traffic_) {
        sent_at_ = monotonic_seconds();
        FrameEvent sent = frame_event(Direction::tx, unit_id, request.function, frame.data(), frame.size(),
                                      framing_ == Framing::ascii);
        sent.setting = setting_;
        traffic_->record(sent);
      }
      if (line_framing() && line_.echo) drop_echo(frame, deadline);
      ModbusAnswer answer = framing_ == Framing::tcp     ? read_tcp_answer(request, deadline)
                            : framing_ == Framing::udp   ? read_udp_answer(request, deadline)
                            : framing_ == Framing::ascii ? read_ascii_answer(request, deadline, late)
                                                         : read_rtu_answer(request, deadline, late);
      answer.sent_frame = std::move(frame);
      return answer;
    } catch (const platform::SystemError& e) {
      record_failure(Outcome::error, e.what());
      close();
      throw OsError(e.what());
    } catch (const ModbusConnectionError& e) {
      record_failure(Outcome::error, e.what());
      close();
      throw;
    } catch (const ModbusIOError& e) {
      if (echoed()) {
        record_answer(buffer_.data(), std::min(end_, sent_.size()), unit_id_, request.function, Outcome::error, 0,
                      ECHO_TEXT);
        settle();
        throw ModbusIOError(ECHO_TEXT);
      }
      record_failure(is_no_answer(e) ? Outcome::timeout : Outcome::error, e.what());
      throw;
    }
  }

  Bytes build_frame(const ModbusRequest& request, int unit_id) {
    switch (framing_) {
      case Framing::rtu: return rtu_frame(unit_id, request.pdu);
      case Framing::ascii: return ascii_frame(unit_id, request.pdu);
      case Framing::tcp:
      case Framing::udp: break;
    }
    return mbap_frame(++transaction_id_, unit_id, request.pdu);
  }

  // The answer frame `frame` parsed by `parse`, recorded with its outcome.
  template <class Parse>
  ModbusAnswer take(const std::uint8_t* frame, std::size_t size, int unit_id, int function, Parse parse) {
    try {
      ModbusAnswer answer = parse();
      if (answer.is_error)
        record_answer(frame, size, unit_id, function, Outcome::exception, answer.exception_code.value_or(0), {});
      else
        record_answer(frame, size, unit_id, function, Outcome::answer, 0, {});
      return answer;
    } catch (const ModbusIOError& e) {
      if (!echoed()) record_answer(frame, size, unit_id, function, Outcome::error, 0, e.what());
      throw;
    }
  }

  void record_answer(const std::uint8_t* frame, std::size_t size, int unit_id, int function, Outcome outcome, int code,
                     std::string_view error) {
    if (!traffic_ || sent_at_ < 0) return;
    FrameEvent event = frame_event(Direction::rx, unit_id, function, frame, size, framing_ == Framing::ascii);
    event.setting = setting_;
    event.latency_ms = (monotonic_seconds() - sent_at_) * 1000.0;
    event.outcome = outcome;
    event.exception_code = code;
    event.error = error;
    traffic_->record(event);
    sent_at_ = -1;  // one record per request
  }

  // A request that ended without a readable answer: what did arrive, and why it ended.
  void record_failure(Outcome outcome, std::string_view error) {
    if (!traffic_ || sent_at_ < 0) return;
    record_answer(end_ > begin_ ? &buffer_[begin_] : nullptr, end_ - begin_, unit_id_, request_->function, outcome, 0,
                  error);
  }

  // Late answers to earlier requests and line noise must not be taken for this answer. What
  // comes from the unit of a `late` answer is that answer: recorded as late, so that the
  // technician learns that the timeout is too short.
  void discard_input(const LateAnswer& late) {
    begin_ = end_ = 0;
    std::size_t got = drain(0);
    if (late.unit_id >= 0 && got > 0 && unit_of(buffer_.data(), got) == late.unit_id) record_late(buffer_.data(), got);
  }

  // Reads what arrives within `seconds` (0: what is there) into the buffer from its start,
  // starting over when it is full. The bytes kept.
  std::size_t drain(double seconds) {
    std::size_t got = 0;
    double until = monotonic_seconds() + seconds;
    for (;;) {
      if (got == buffer_.size()) got = 0;
      double wait = std::max(0.0, until - monotonic_seconds());
      platform::ReadResult r = transport_->receive(&buffer_[got], buffer_.size() - got, wait);
      // On UDP "closed" is the refusal of an earlier datagram; the socket goes on.
      if (r.status == platform::ReadResult::closed && framing_ == Framing::udp) continue;
      if (r.status == platform::ReadResult::closed) throw ModbusConnectionError("Verbindung vom Gerät geschlossen.");
      if (r.status == platform::ReadResult::timeout) {
        if (monotonic_seconds() >= until) return got;
        continue;
      }
      got += r.size;
    }
  }

  // Drops what still comes until the line has been quiet for its silence (the rest of an
  // echo and the device's answer behind it would spoil the next request), at most one timeout.
  void settle() {
    double until = monotonic_seconds() + timeout_s_;
    while (monotonic_seconds() < until && drain(transport_->silence_s()) > 0) {
    }
  }

  void record_late(const std::uint8_t* frame, std::size_t size) {
    if (!traffic_ || size == 0) return;
    bool ascii = framing_ == Framing::ascii;
    int function = ascii ? (size > 4 ? ascii_byte(frame + 3) : -1) : (size > 1 ? frame[1] : -1);
    FrameEvent event =
        frame_event(Direction::rx, unit_of(frame, size), function < 0 ? 0 : function & 0x7F, frame, size, ascii);
    event.outcome = Outcome::late;
    event.error = LATE_ANSWER_TEXT;
    event.setting = setting_;
    traffic_->record(event);
  }

  // Modbus TCP: header, then the PDU; answers with another transaction id are stale and
  // skipped while the time lasts.
  ModbusAnswer read_tcp_answer(const ModbusRequest& request, double deadline) {
    for (;;) {
      need(MBAP_HEADER_SIZE, deadline, 0);
      MbapHeader header = parse_mbap_header(&buffer_[begin_]);
      need(MBAP_HEADER_SIZE + header.length - 1, deadline, 0);
      const std::uint8_t* frame = &buffer_[begin_];
      const std::uint8_t* pdu = frame + MBAP_HEADER_SIZE;
      std::size_t size = MBAP_HEADER_SIZE + header.length - 1;
      begin_ += size;
      if (header.transaction_id == transaction_id_)
        return take(frame, size, header.unit_id, pdu[0] & 0x7F,
                    [&] { return parse_answer(request, pdu, header.length - 1U, header.unit_id); });
    }
  }

  // Modbus UDP: one datagram per answer. Datagrams with another transaction id (late or
  // duplicated answers to earlier requests) are dropped while the time lasts; a lost
  // datagram is a missing answer.
  ModbusAnswer read_udp_answer(const ModbusRequest& request, double deadline) {
    for (;;) {
      begin_ = end_ = 0;
      double wait = deadline - monotonic_seconds();
      if (wait <= 0) no_answer(0);
      platform::ReadResult r = transport_->receive(buffer_.data(), buffer_.size(), wait);
      if (r.status == platform::ReadResult::timeout) continue;
      if (r.status == platform::ReadResult::closed)
        throw ModbusIOError(std::string(NO_ANSWER_TEXT) +
                            ": der UDP-Port ist beim Gerät nicht offen (ICMP «Port nicht erreichbar»).");
      end_ = r.size;
      const std::uint8_t* frame = buffer_.data();
      std::size_t size = r.size;
      if (size < 2 || (frame[0] << 8 | frame[1]) != transaction_id_) continue;
      int unit = size > 6 ? frame[6] : -1;
      int function = size > 7 ? frame[7] & 0x7F : request.function;
      return take(frame, size, unit, function, [&] {
        if (size < MBAP_HEADER_SIZE + 1)
          throw ModbusIOError("Ungültige Antwort: Rahmen unvollständig (" + std::to_string(size) + " Byte).");
        MbapHeader header = parse_mbap_header(frame);
        if (MBAP_HEADER_SIZE + header.length - 1 != size)
          throw ModbusIOError("Ungültige Antwort: Längenfeld " + std::to_string(header.length) +
                              " passt nicht zum Datagramm mit " + std::to_string(size) + " Byte.");
        return parse_answer(request, frame + MBAP_HEADER_SIZE, header.length - 1U, header.unit_id);
      });
    }
  }

  // ASCII: a frame runs from ":" to LF. Bytes before a ":" are line noise, and a ":" inside
  // a frame starts the frame anew (the sender gave up the one cut short). One frame from the
  // unit that left a `late` answer is that answer, and skipped.
  ModbusAnswer read_ascii_answer(const ModbusRequest& request, double deadline, LateAnswer late) {
    for (;;) {
      std::size_t size = 0;
      for (;;) {
        while (begin_ < end_ && buffer_[begin_] != ':') ++begin_;
        for (std::size_t i = begin_ + 1; i < end_ && size == 0; ++i) {
          if (buffer_[i] == ':') begin_ = i;
          if (buffer_[i] == '\n') size = i + 1 - begin_;
        }
        if (size) break;
        if (end_ - begin_ >= MAX_ASCII_FRAME_SIZE)
          throw ModbusIOError("Ungültige Antwort: ASCII-Rahmen ohne CR LF nach " +
                              std::to_string(MAX_ASCII_FRAME_SIZE) + " Zeichen.");
        need(end_ - begin_ + 1, deadline, 0);
      }
      const std::uint8_t* frame = &buffer_[begin_];
      begin_ += size;
      int unit = size > 3 ? ascii_byte(frame + 1) : -1;
      if (late.unit_id >= 0 && unit == late.unit_id) {
        record_late(frame, size);
        late = {};
        continue;
      }
      int function = size > 5 ? ascii_byte(frame + 3) : -1;
      return take(frame, size, unit, function < 0 ? request.function : function & 0x7F,
                  [&] { return parse_ascii_answer(request, frame, size); });
    }
  }

  // RTU: the frame's length follows from its function code and byte count; a pause longer
  // than the transport's silence ends a frame early. One frame from the other unit that
  // left a `late` answer is that answer, and skipped.
  ModbusAnswer read_rtu_answer(const ModbusRequest& request, double deadline, LateAnswer late) {
    for (;;) {
      // Byte by byte until the frame's size is known, then the rest at once, so that a frame
      // cut short is reported with its full size.
      std::size_t size = 0;
      for (std::size_t want = 1;;) {
        need(want, deadline, want > 1 ? transport_->gap_s() : 0);
        size = rtu_answer_size(request, &buffer_[begin_], end_ - begin_);
        if (size == UNTIL_SILENCE) size = until_silence(deadline);
        if (size && end_ - begin_ >= size) break;
        want = size ? size : end_ - begin_ + 1;
      }
      const std::uint8_t* frame = &buffer_[begin_];
      begin_ += size;
      if (late.unit_id >= 0 && frame[0] == late.unit_id) {
        record_late(frame, size);
        late = {};
        continue;
      }
      return take(frame, size, frame[0], frame[1] & 0x7F, [&] { return parse_rtu_answer(request, frame, size); });
    }
  }

  // An answer whose length its function does not tell ends at the line's silence (3.5
  // characters and the USB margin), over TCP at a pause after a valid CRC, or at `deadline`
  // with what came. The size of the frame taken.
  std::size_t until_silence(double deadline) {
    double silence = transport_->silence_s();
    double pause = silence > 0 ? silence : TCP_FRAME_PAUSE_S;
    while (end_ - begin_ < MAX_RTU_FRAME_SIZE && end_ < buffer_.size()) {
      double wait = std::min(deadline - monotonic_seconds(), pause);
      if (wait <= 0) break;
      platform::ReadResult r = transport_->receive(&buffer_[end_], buffer_.size() - end_, wait);
      if (r.status == platform::ReadResult::closed) throw ModbusConnectionError("Verbindung vom Gerät geschlossen.");
      if (r.status == platform::ReadResult::timeout) {
        if (silence > 0 || crc_holds(&buffer_[begin_], end_ - begin_)) break;
        continue;
      }
      end_ += r.size;
    }
    return std::min(end_ - begin_, MAX_RTU_FRAME_SIZE);
  }

  // RTU frames carry no transaction id: an answer that comes after the timeout looks like
  // the answer to the next request to the same unit. So that request first waits out the
  // time in which the late answer may still come, and drops what arrives meanwhile.
  void wait_out(const LateAnswer& late) {
    std::size_t got = drain(std::max(0.0, late.until - monotonic_seconds()));
    if (got > 0 && unit_of(buffer_.data(), got) == late.unit_id) record_late(buffer_.data(), got);
  }

  // Waits until `size` unread bytes are buffered. ModbusIOError at `deadline` or after a
  // pause of `silence_s` (when above 0); ModbusConnectionError when the peer closes.
  void need(std::size_t size, double deadline, double silence_s) {
    if (begin_ > 0 && begin_ + size > buffer_.size()) {
      std::copy(buffer_.begin() + begin_, buffer_.begin() + end_, buffer_.begin());
      end_ -= begin_;
      begin_ = 0;
    }
    while (end_ - begin_ < size) {
      double now = monotonic_seconds();
      double wait = deadline - now;
      if (silence_s > 0) wait = std::min(wait, silence_s);
      if (wait <= 0) no_answer(size);
      platform::ReadResult r = transport_->receive(&buffer_[end_], buffer_.size() - end_, wait);
      if (r.status == platform::ReadResult::closed) throw ModbusConnectionError("Verbindung vom Gerät geschlossen.");
      if (r.status == platform::ReadResult::timeout) {
        if (silence_s > 0 || monotonic_seconds() >= deadline) no_answer(size);
        continue;
      }
      end_ += r.size;
    }
  }

  [[noreturn]] void no_answer(std::size_t wanted) {
    // The answer (or its rest) may still come; RTU and ASCII have to tell it from the next one.
    if (framing_ == Framing::rtu || framing_ == Framing::ascii) late_ = {unit_id_, monotonic_seconds() + timeout_s_};
    if (end_ == begin_)
      throw ModbusIOError("Keine Antwort vom Gerät innerhalb von " + seconds_text(timeout_s_) + " s.");
    if (framing_ == Framing::ascii)
      throw ModbusIOError("Ungültige Antwort: ASCII-Rahmen unvollständig (" + std::to_string(end_ - begin_) +
                          " Zeichen, CR LF fehlt).");
    throw ModbusIOError("Ungültige Antwort: Rahmen unvollständig (" + std::to_string(end_ - begin_) + " von " +
                        std::to_string(wanted) + " Byte).");
  }

  std::unique_ptr<ByteTransport> transport_;
  Framing framing_;
  double timeout_s_;
  SerialLine line_;
  std::string setting_;     // of the transport, for the traffic record
  double quiet_until_ = 0;  // monotonic; no frame goes out before
  Bytes sent_;              // the frame of the request in flight
  std::uint16_t transaction_id_ = 0;
  int unit_id_ = 0;  // of the request in flight
  LateAnswer late_;
  std::string last_error_;
  std::shared_ptr<TrafficRing> traffic_;
  const ModbusRequest* request_ = nullptr;  // in flight
  double sent_at_ = -1;                     // monotonic; -1: no request recorded awaits its answer
  // Received bytes not yet taken; room for the largest frame twice over, as a stale
  // answer may sit in front of the awaited one. ASCII frames are the largest.
  std::array<std::uint8_t, 2 * MAX_ASCII_FRAME_SIZE> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace

std::unique_ptr<ModbusClient> make_client(std::unique_ptr<ByteTransport> transport, Framing framing, double timeout_s,
                                          const SerialLine& line) {
  return std::make_unique<Client>(std::move(transport), framing, timeout_s, line);
}

std::unique_ptr<ModbusClient> make_tcp_client(const TcpClientOptions& options) {
  if (options.framing == Framing::udp)
    return make_client(udp_transport(options.host, options.port), Framing::udp, options.timeout_s);
  return make_client(tcp_transport(options.host, options.port), options.framing, options.timeout_s);
}

std::unique_ptr<ModbusClient> make_serial_client(const SerialClientOptions& options) {
  Framing framing = options.framing == Framing::ascii ? Framing::ascii : Framing::rtu;
  return make_client(serial_transport(options), framing, options.timeout_s, options.line);
}

}  // namespace brisel::modbus
