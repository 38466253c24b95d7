// Device controls as the device sees them, through the recording device.
#include "core/controls.h"

#include <gtest/gtest.h>

#include "core/settings_store.h"
#include "platform/controls/device_controls.h"
#include "tests/core/core_fixture.h"

using namespace app;
using app_testing::AppTest;

namespace {

using ControlsTest = AppTest;

// Level indexes the expected table directly, so each level from 0 to 10 selects its own entry.
TEST_F(ControlsTest, VolumeWordPerLevel) {
  // Steps halve above level 5; out-of-range levels stay on the table.
  const uint32_t expect[] = {0x00000000, 0x22222222, 0x44444444, 0x66666666, 0x88888888, 0xAAAAAAAA,
                             0xBBBBBBBB, 0xCCCCCCCC, 0xDDDDDDDD, 0xEEEEEEEE, 0xFFFFFFFF};
  // The loop bound of 10 matches the 11 entries of the table.
  for (uint8_t level = 0; level <= 10; ++level) {
    EXPECT_TRUE(ApplyVolume(level));
    EXPECT_EQ(device->volume, expect[level]) << int(level);
  }
  // Levels 11, 200 and 255 each give the same word as level 10, the last entry.
  for (uint8_t level : {11, 200, 255}) {
    EXPECT_TRUE(ApplyVolume(level));
    EXPECT_EQ(device->volume, 0xFFFFFFFFu) << int(level);
  }
  // Clearing the log first leaves only what ApplyVolume(6) issues: exactly one call, carrying
  // expect[6].
  device->ClearCalls();
  ApplyVolume(6);
  EXPECT_EQ(device->Calls(), std::vector<std::string>{"WaveOutSetVolume(0xBBBBBBBB)"});
}

// A successful request is exactly open, one control call with the level as its first input byte,
// then close, in that order.
TEST_F(ControlsTest, BacklightRequestAndItsFailures) {
  EXPECT_TRUE(ApplyBacklight(7));
  EXPECT_EQ(device->Calls(), (std::vector<std::string>{
                                 "OpenDevice(LPA2:, 3)",
                                 "DeviceIoControl(LPA2:, 1, in=[07 01], out=2)",
                                 "CloseDevice(LPA2:)",
                             }));
  EXPECT_EQ(device->backlightLevel, 7);

  // The two failures are tried one at a time, so each one alone makes ApplyBacklight return false.
  device->refuseIoControl = true;
  EXPECT_FALSE(ApplyBacklight(3));
  device->refuseIoControl = false;
  device->hasBacklightDriver = false;
  EXPECT_FALSE(ApplyBacklight(3));
  // Neither failed call changed the level set by the first, successful call.
  EXPECT_EQ(device->backlightLevel, 7);
}

TEST_F(ControlsTest, TimeZoneSetsTheBiasAndKeepsUtc) {
  const int32_t expectBias[kTimeZoneCount] = {
      720,  660,  600,  540,  480,  420,  360,  300,  270,  240,  210,  180,  120,  60,   0,    -60,  -120,
      -180, -210, -240, -270, -300, -330, -345, -360, -390, -420, -480, -540, -570, -600, -660, -720, -780,
  };
  platform::TimeZoneInformation start;
  start.Bias = 100;
  start.StandardName[0] = u'S';
  start.DaylightName[0] = u'D';
  start.StandardBias = 0;
  start.DaylightBias = -60;
  start.DaylightDate = {0, 3, 0, 5, 2, 0, 0, 0};
  const platform::SystemTime utc = device->clock;

  // The loop runs two zones past the table, covering indexes that have no bias entry.
  for (int zone = 0; zone <= kTimeZoneCount + 1; ++zone) {
    SCOPED_TRACE(zone);
    // Each zone starts from the same zone data and an empty call log, so no round depends on the
    // one before.
    device->timeZone = start;
    device->ClearCalls();
    platform::SystemTime localBefore;
    ASSERT_TRUE(platform::GetLocalTime(*device, &localBefore));
    // ApplyTimeZone takes no argument; the zone comes from Zone_Set.
    Zone_Set = static_cast<uint8_t>(zone);
    ApplyTimeZone();

    platform::TimeZoneInformation want = start;
    if (zone < kTimeZoneCount) want.Bias = expectBias[zone];  // 34 and above keep the bias
    EXPECT_EQ(device->timeZone, want);
    // The clock is set back to the UTC time read before: UTC unchanged.
    EXPECT_EQ(device->clock, utc);
    EXPECT_EQ(device->Calls().back(), "SetSystemTime(2007-06-15 12:30:45.500)");
    platform::SystemTime localAfter;
    ASSERT_TRUE(platform::GetLocalTime(*device, &localAfter));
    int64_t before, after;
    ASSERT_TRUE(platform::FromSystemTime(localBefore, &before));
    ASSERT_TRUE(platform::FromSystemTime(localAfter, &after));
    // Local time is UTC minus the bias, so changing the bias moves local time the other way; for
    // zone 0 the bias goes from 100 to 720, so local time moves (100 - 720) * 60000 = -37,200,000
    // ms, 620 minutes earlier.
    EXPECT_EQ(after - before, int64_t{start.Bias - want.Bias} * 60000);
  }

  // A refused time zone still sets the clock back.
  device->refuseSetTimeZone = true;
  device->ClearCalls();
  Zone_Set = 23;
  ApplyTimeZone();
  // The bias stays at start.Bias, yet the clock is still written back.
  EXPECT_EQ(device->timeZone.Bias, start.Bias);
  EXPECT_EQ(device->Calls().back(), "SetSystemTime(2007-06-15 12:30:45.500)");
}

// A reset is this single call with fixed arguments and nothing else.
TEST_F(ControlsTest, ResetIsAForcedPowerStateReset) {
  EXPECT_TRUE(ResetDevice());
  EXPECT_EQ(device->Calls(), std::vector<std::string>{"SetSystemPowerState(null, 0x00800000, 0x00001000)"});
}

}  // namespace
