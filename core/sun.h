#pragma once
// The sun's place in the sky, by the formulas of NOAA's solar calculator
// (after Meeus): good to a small fraction of a degree between the years 1800
// and 2100, which puts civil dusk and dawn within a minute.
#include <cstdint>

namespace app {

// Degrees above the horizon of the sun's centre (negative below), without the
// bending of light by the air, seen from latitude (degrees, north positive)
// and longitude (degrees, east positive) at the given UTC time (milliseconds
// since 1970-01-01).
double SolarElevation(double latitude, double longitude, int64_t unixMs);

// Civil twilight ends (and begins) with the sun's centre 6 degrees below the
// horizon: darker than that, a screen at day brightness dazzles.
inline constexpr double kCivilDuskElevation = -6.0;

}  // namespace app
