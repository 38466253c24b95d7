#pragma once
// The launcher's own GPS receiver, whose state the home screen's top bar shows.
// A serial port has one reader, so the receiver is held only while the home
// screen is in front and no navigation program runs: it is let go before the
// navigation program starts (the program reads the receiver itself) and before
// any other screen opens (the GPS monitor opens its own). The state reaches the
// top bar by the home screen's clock tick reading it, not by a thread waiting
// on "GPS_DEV_EVENT1", so the monitor's waiter never loses a signal to it.
#include <cstdint>

// Opens the receiver on COM3 when it is not open. A receiver that cannot be
// opened is tried again at most every kLauncherGpsRetryMs. UI thread.
void HoldLauncherGps();
// Closes the receiver when it is open. Any thread.
void ReleaseLauncherGps();
// The receiver's state (GPS_VALID_DATA ... GPS_NODATA); GPS_DEV_NOTOPENED
// while it is not held or could not be opened. Any thread.
uint32_t LauncherGpsState();

inline constexpr uint32_t kLauncherGpsRetryMs = 5000;

// What the top bar shows for a state.
enum class GpsGlance : uint8_t {
  kNoReceiver,  // port not open, or nothing new from the receiver for three seconds
  kSearching,   // open, no position yet (or the receiver says it has none)
  kFix,         // the last sentence had a position
};
GpsGlance GlanceOf(uint32_t gpsState);
