#pragma once
// What the GPS benchmarks feed the receiver: a receiver's once-a-second burst of
// sentences, and a throw-away device root for the device's named event and port.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/os/device_root.h"

namespace bench_nmea {

// "$BODY*CS\r\n" with the checksum of BODY.
inline std::string Nmea(const std::string& body) {
  unsigned sum = 0;
  for (unsigned char c : body) sum ^= c;
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

// One second of a typical receiver: RMC, GGA, GSA, three GSV and VTG, stamped
// 08:mm:ss of the given second.
inline std::string Burst(int second) {
  char t[16];
  std::snprintf(t, sizeof t, "08%02d%02d.000", (second / 60) % 60, second % 60);
  std::string s = Nmea(std::string("GPRMC,") + t + ",A,2232.1234,N,11403.5678,E,23.45,45.3,051216,,,A");
  s += Nmea(std::string("GPGGA,") + t + ",2232.1234,N,11403.5678,E,1,08,0.9,12.0,M,-2.3,M,,");
  s += Nmea("GPGSA,A,3,02,05,07,09,13,16,20,30,,,,,1.6,0.9,1.3");
  s += Nmea("GPGSV,3,1,10,02,62,040,45,05,45,110,41,07,23,190,36,09,71,250,47");
  s += Nmea("GPGSV,3,2,10,13,15,300,33,16,34,330,39,20,52,020,43,30,28,075,37");
  s += Nmea("GPGSV,3,3,10,26,08,160,,29,05,215,");
  s += Nmea("GPVTG,45.3,T,,M,23.45,N,43.43,K,A");
  return s;
}

// A fresh folder made the device root for the process; removed at the end.
struct TempDeviceRoot {
  std::filesystem::path dir;
  TempDeviceRoot() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelo-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    platform::SetDeviceRoot(dir);
  }
  ~TempDeviceRoot() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  TempDeviceRoot(const TempDeviceRoot&) = delete;
  TempDeviceRoot& operator=(const TempDeviceRoot&) = delete;
};

}  // namespace bench_nmea
