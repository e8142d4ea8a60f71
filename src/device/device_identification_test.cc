#include "device/device_identification.h"

#include <gtest/gtest.h>

#include "testing/scripted_client.h"
#include "util/caller_watch.h"

namespace brisel::device {
namespace {

using testing::ScriptedDevice;

const Json REQUEST = {{"connection", {{"host", "127.0.0.1"}, {"port", 502}, {"timeout_ms", 10000}}},
                      {"category", "extended"}};

// A device that names one more object on every page and always says that more follow, as a
// faulty device would; each answer advances `now` by `step_s`.
void endless_pages(ScriptedDevice& device, double& now, double step_s) {
  auto page = std::make_shared<int>(0);
  device.reply = [&now, step_s, page] {
    now += step_s;
    modbus::ModbusAnswer answer;
    modbus::DeviceIdentification identification;
    identification.read_code = 3;
    identification.more_follows = true;
    identification.next_object_id = *page + 1;
    identification.objects = {{*page, "Objekt " + std::to_string(*page)}};
    ++*page;
    answer.identification = identification;
    return ScriptedDevice::Answer(answer);
  };
}

TEST(DeviceIdentificationTest, SlowPagesStopAtTheTimeLimitWithWhatWasRead) {
  struct Case {
    double step_s;
    std::size_t requests;
  };
  // 11 s a page: asked at 0, 11 and 22 s, not at 33. Quick pages: the request bound.
  for (Case c : {Case{11, 3}, Case{0.5, MAX_IDENTIFICATION_REQUESTS}, Case{30, 1}}) {
    double now = 0;
    ScriptedDevice device;
    endless_pages(device, now, c.step_s);
    connection_pool::ConnectionPool pool(
        device.factory(), [&] { return now; }, [](double) {});
    Json answer = read_device_identification(REQUEST, pool, [&] { return now; });
    EXPECT_EQ(device.calls().size(), c.requests) << c.step_s;
    ASSERT_EQ(answer["objects"].size(), c.requests) << c.step_s;
    EXPECT_EQ(answer["objects"].back()["value"], "Objekt " + std::to_string(c.requests - 1));
  }
}

TEST(DeviceIdentificationTest, NoFurtherRequestOnceTheCallerHasGone) {
  double now = 0;
  ScriptedDevice device;
  endless_pages(device, now, 0.1);
  connection_pool::ConnectionPool pool(
      device.factory(), [&] { return now; }, [](double) {});
  CallerWatch watch([&] { return device.calls().size() >= 2; });
  EXPECT_THROW(read_device_identification(REQUEST, pool, [&] { return now; }), CallerGone);
  EXPECT_EQ(device.calls(), (std::vector<std::string>{"FC43 0 3 @1", "FC43 1 3 @1"}));
}

}  // namespace
}  // namespace brisel::device
