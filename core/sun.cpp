/*
 * Computes the sun's elevation for a place and a UTC time without state. The time becomes Julian
 * centuries since J2000.0, which give the sun's declination and the equation of time. These, with
 * the longitude, give the hour angle, and the latitude turns the hour angle into an angle above
 * the horizon. ReadSky calls it to decide day or night.
 */
#include "core/sun.h"

#include <algorithm>
#include <cmath>

namespace app {

namespace {

constexpr double kPi = 3.14159265358979323846;
double Rad(double deg) { return deg * kPi / 180.0; }
double Deg(double rad) { return rad * 180.0 / kPi; }

}  // namespace

double SolarElevation(double latitude, double longitude, int64_t unixMs) {
  // Julian day and Julian centuries since J2000.0.
  const double days = static_cast<double>(unixMs) / 86400000.0;
  // Shifts days since 1970 onto the Julian day count.
  const double jd = days + 2440587.5;
  const double t = (jd - 2451545.0) / 36525.0;

  // fmod keeps the mean longitude below 360 degrees; sines take any angle, so the anomaly stays
  // unwrapped.
  const double meanLong = std::fmod(280.46646 + t * (36000.76983 + t * 0.0003032), 360.0);
  const double meanAnom = 357.52911 + t * (35999.05029 - 0.0001537 * t);
  const double eccent = 0.016708634 - t * (0.000042037 + 0.0000001267 * t);
  const double centre = std::sin(Rad(meanAnom)) * (1.914602 - t * (0.004817 + 0.000014 * t)) +
                        std::sin(Rad(2 * meanAnom)) * (0.019993 - 0.000101 * t) +
                        std::sin(Rad(3 * meanAnom)) * 0.000289;
  const double trueLong = meanLong + centre;
  const double omega = 125.04 - 1934.136 * t;
  const double appLong = trueLong - 0.00569 - 0.00478 * std::sin(Rad(omega));
  const double meanObliq = 23.0 + (26.0 + (21.448 - t * (46.815 + t * (0.00059 - t * 0.001813))) / 60.0) / 60.0;
  const double obliq = meanObliq + 0.00256 * std::cos(Rad(omega));
  const double declination = Deg(std::asin(std::sin(Rad(obliq)) * std::sin(Rad(appLong))));

  // The equation of time, in minutes: how far the sun runs ahead of the clock.
  const double y = std::pow(std::tan(Rad(obliq / 2)), 2);
  const double eqTime =
      4 * Deg(y * std::sin(2 * Rad(meanLong)) - 2 * eccent * std::sin(Rad(meanAnom)) +
              4 * eccent * y * std::sin(Rad(meanAnom)) * std::cos(2 * Rad(meanLong)) -
              0.5 * y * y * std::sin(4 * Rad(meanLong)) - 1.25 * eccent * eccent * std::sin(2 * Rad(meanAnom)));

  // True solar time at the place, in minutes of its day, and the hour angle.
  const double utcMinutes = std::fmod(std::fmod(days, 1.0) + 1.0, 1.0) * 1440.0;
  // Each degree east puts solar time 4 minutes later; the double fmod keeps the result in [0,
  // 1440) even when the sum is negative.
  const double solarTime = std::fmod(std::fmod(utcMinutes + eqTime + 4 * longitude, 1440.0) + 1440.0, 1440.0);
  // Four minutes make a degree, and subtracting 180 puts solar noon at zero: a solar time of 720
  // gives 180 - 180 = 0.
  const double hourAngle = solarTime / 4 < 0 ? solarTime / 4 + 180 : solarTime / 4 - 180;

  const double cosZenith = std::sin(Rad(latitude)) * std::sin(Rad(declination)) +
                           std::cos(Rad(latitude)) * std::cos(Rad(declination)) * std::cos(Rad(hourAngle));
  // The clamp keeps acos inside its domain when rounding pushes cosZenith past ±1; elevation is 90
  // minus the zenith angle.
  return 90.0 - Deg(std::acos(std::clamp(cosZenith, -1.0, 1.0)));
}

}  // namespace app
