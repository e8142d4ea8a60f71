/*
 * Feeds rings directly through record() and checks what the snapshots, counters and JSON rows give
 * back. One test runs a ring past its capacity, one turns four unlike frames into JSON, and one
 * records from several threads while the main thread reads. Frames start from a shared helper that
 * fills in the common fields. The sequence counter belongs to the whole process, so recorded
 * sequences are compared with each other and not with fixed numbers.
 */
#include "modbus/traffic_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace brisel::modbus {
namespace {

// The event only points into `bytes`, so the vector must live until record() has copied it. The
// direction follows from the outcome: a request is sent, anything else counts as received.
FrameEvent event(int unit_id, const std::vector<std::uint8_t>& bytes, Outcome outcome = Outcome::request) {
  FrameEvent e;
  e.direction = outcome == Outcome::request ? Direction::tx : Direction::rx;
  e.unit_id = unit_id;
  e.function = 3;
  e.bytes = bytes.data();
  e.size = bytes.size();
  e.outcome = outcome;
  return e;
}

TEST(TrafficRingTest, KeepsTheNewestFramesInOrder) {
  TrafficRing ring;
  EXPECT_EQ(ring.last_sequence(), 0u);
  std::vector<std::uint8_t> bytes = {1, 3};
  // 1200 frames go round the 500 slots twice and stop at slot 200, in mid-ring. The oldest one
  // left is number 700, whose unit is 700 % 256 = 188.
  for (int i = 0; i < 1200; ++i) ring.record(event(i % 256, bytes));
  EXPECT_EQ(ring.size(), TRAFFIC_CAPACITY);
  auto frames = ring.since(0);
  ASSERT_EQ(frames.size(), TRAFFIC_CAPACITY);
  EXPECT_EQ(frames.front().unit_id, 700 % 256);
  EXPECT_EQ(frames.back().sequence, ring.last_sequence());
  // Steps of exactly one hold because no other ring records during this test.
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i].sequence, frames[i - 1].sequence + 1);
  // `since` gives only what is newer; the newest sequence gives nothing.
  auto tail = ring.since(frames[frames.size() - 3].sequence);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[0].sequence, frames[frames.size() - 2].sequence);
  EXPECT_TRUE(ring.since(ring.last_sequence()).empty());
}

TEST(TrafficRingTest, FrameJsonCarriesHexLatencyAndOutcome) {
  TrafficRing ring;
  std::vector<std::uint8_t> bytes = {0x01, 0x83, 0x02, 0xC0, 0xF1};
  FrameEvent e = event(1, bytes, Outcome::exception);
  e.latency_ms = 12.34;
  e.exception_code = 2;
  ring.record(e);
  std::vector<std::uint8_t> none;
  FrameEvent timeout = event(1, none, Outcome::timeout);
  timeout.latency_ms = 1000.06;
  timeout.error = "Keine Antwort";
  ring.record(timeout);
  std::vector<std::uint8_t> huge(600, 0xAB);
  // Unit -1 means unknown and must become null in the row; the 600 bytes exceed the 513 kept.
  ring.record(event(-1, huge));
  std::vector<std::uint8_t> ascii = {':', '0', '1', 0x01, 0xC3, 'F', '\r', '\n'};
  FrameEvent line = event(1, ascii);
  line.ascii = true;
  ring.record(line);

  auto frames = ring.since(0);
  ASSERT_EQ(frames.size(), 4u);
  // 0x01 and 0xC3 each turn into "?", while CR and LF stay.
  EXPECT_EQ(traffic_frame_json(frames[3])["ascii"], ":01??F\r\n");  // characters as sent, valid UTF-8
  EXPECT_TRUE(traffic_frame_json(frames[0])["ascii"].is_null());
  Json first = traffic_frame_json(frames[0]);
  EXPECT_EQ(first["direction"], "RX");
  EXPECT_EQ(first["hex"], "01 83 02 C0 F1");
  EXPECT_EQ(first["latency_ms"], 12.3);
  EXPECT_EQ(first["outcome"], "exception");
  EXPECT_EQ(first["exception_code"], 2);
  EXPECT_TRUE(first["error"].is_null());
  Json second = traffic_frame_json(frames[1]);
  EXPECT_EQ(second["hex"], "");
  EXPECT_EQ(second["latency_ms"], 1000.1);
  EXPECT_EQ(second["outcome"], "timeout");
  EXPECT_EQ(second["error"], "Keine Antwort");
  // Null because of the outcome; the frame itself holds code 0.
  EXPECT_TRUE(second["exception_code"].is_null());
  Json third = traffic_frame_json(frames[2]);
  EXPECT_EQ(third["direction"], "TX");
  EXPECT_TRUE(third["unit_id"].is_null());
  EXPECT_TRUE(third["latency_ms"].is_null());
  EXPECT_EQ(frames[2].bytes.size(), TRAFFIC_FRAME_BYTES);  // cut, bounded
}

// Writers on several threads fill frames whose every field derives from one number; a reader
// that takes snapshots meanwhile must never see a frame mixed from two writes.
TEST(TrafficRingTest, ConcurrentWritersNeverTearAFrame) {
  TrafficRing ring;
  constexpr int WRITERS = 4;
  constexpr int FRAMES = 3000;
  std::atomic<int> running{WRITERS};
  std::vector<std::thread> writers;
  for (int w = 0; w < WRITERS; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < FRAMES; ++i) {
        // Stays within 1 to 200, so it fits a byte and no frame is empty. With w = 2 and i = 57,
        // 6057 % 200 + 1 gives 58: unit 58, latency 58 and 58 bytes of value 58.
        int n = (w * FRAMES + i) % 200 + 1;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n), static_cast<std::uint8_t>(n));
        FrameEvent e = event(n, bytes);
        e.function = w + 1;
        e.latency_ms = n;
        ring.record(e);
      }
      // Comes after the writer's last record, so the reading loop ends once all four are done.
      --running;
    });
  }
  std::size_t checked = 0;
  // A failed ASSERT leaves only this lambda, so the test still reaches the joins; destroying a
  // joinable thread would end the process.
  auto check = [&](const std::vector<TrafficFrame>& frames) {
    ASSERT_LE(frames.size(), TRAFFIC_CAPACITY);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const TrafficFrame& f = frames[i];
      if (i > 0) {
        ASSERT_GT(f.sequence, frames[i - 1].sequence);
      }
      ASSERT_EQ(f.bytes.size(), static_cast<std::size_t>(f.unit_id));
      for (std::uint8_t b : f.bytes) ASSERT_EQ(b, f.unit_id);
      ASSERT_EQ(*f.latency_ms, f.unit_id);
      ++checked;
    }
  };
  while (running > 0) check(ring.since(0));
  for (auto& t : writers) t.join();
  // With the writers joined, this snapshot holds the last 500 of 12000 frames, so `checked` rises
  // even if the loop above saw none.
  check(ring.since(0));
  EXPECT_EQ(ring.size(), TRAFFIC_CAPACITY);
  EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace brisel::modbus
