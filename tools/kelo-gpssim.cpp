// kelo-gpssim: a simulated GPS receiver on a pseudo-terminal. It points the device's
// COM port at the terminal and sends NMEA sentences once a second along a route, so
// the GPS monitor shows a moving fix.
#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/device_root.h"
#include "platform/os/serial.h"
#include "platform/os/text.h"
#include "tools/tool_support.h"

namespace fs = std::filesystem;

namespace {

using tool_support::g_stop;

const char kTool[] = "kelo-gpssim";
const char kUsage[] =
    "usage: kelo-gpssim [--device-root DIR] [--port N] [--route FILE] [--acquire S]\n"
    "                   [--seconds S]\n"
    "Creates a pseudo-terminal, links <root>/.kelo/com<N> (default N=3) to it and sends\n"
    "$GPRMC, $GPGGA, $GPGSA, $GPGSV and $GPVTG once a second along a route (lines\n"
    "\"seconds,lat,lon,knots,course\"; default assets/gps/route.csv, looked up from the\n"
    "working folder and the program's folder upwards). The first S seconds (default 3)\n"
    "report no fix (status V). device.ini must map the port: COM3=.kelo/com3.\n"
    "Runs until SIGINT/SIGTERM or S seconds; removes the link on exit.\n";

int Fail(const std::string& reason) { return tool_support::BadArguments(kTool, reason); }

// Position in degrees (south and west negative), speed in knots and course in degrees; the route
// file's seconds column is read but not kept.
struct Point {
  double lat, lon, knots, course;
};

// Commas become spaces so the fields stream as numbers; lines that do not give all five numbers
// are skipped, and a file that cannot be opened gives an empty route.
std::vector<Point> LoadRoute(const fs::path& file) {
  std::vector<Point> route;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream fields(line);
    double seconds;
    Point p;
    if (fields >> seconds >> p.lat >> p.lon >> p.knots >> p.course) route.push_back(p);
  }
  return route;
}

// Searches from the working folder and then the program's folder, each up to six levels upwards,
// stopping early at the filesystem root.
fs::path FindRoute() {
  std::error_code ec;
  std::vector<fs::path> starts = {fs::current_path(ec), fs::read_symlink("/proc/self/exe", ec).parent_path()};
  for (fs::path dir : starts) {
    for (int up = 0; up < 6 && !dir.empty(); ++up) {
      fs::path candidate = dir / "assets/gps/route.csv";
      if (fs::is_regular_file(candidate, ec)) return candidate;
      if (dir == dir.parent_path()) break;
      dir = dir.parent_path();
    }
  }
  return {};
}

// A small loop for when no route file is found.
std::vector<Point> BuiltInRoute() {
  // 120 points on a circle of 0.002 degrees, one point a second, make a two-minute loop; the
  // course is 180 degrees at i=0 and 90 at i=30 (a = pi/2).
  std::vector<Point> route;
  for (int i = 0; i < 120; ++i) {
    double a = 2 * M_PI * i / 120;
    route.push_back({22.3220 + 0.002 * std::sin(a), 114.0400 + 0.002 * std::cos(a), 14.0,
                     std::fmod(360.0 + 180.0 - a * 180 / M_PI, 360.0)});
  }
  return route;
}

// The checksum is the XOR of every character between "$" and "*", written as two hex digits and
// followed by CRLF.
std::string Sentence(const std::string& body) {
  unsigned sum = 0;
  for (unsigned char c : body) sum ^= c;
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum & 0xFF);
  return "$" + body + tail;
}

// Output longer than 255 characters is cut short by the fixed buffer.
std::string Format(const char* fmt, auto... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

// ddmm.mmmm / dddmm.mmmm with hemisphere.
std::string Coordinate(double value, int degreeDigits, char positive, char negative) {
  // Splits into whole degrees and decimal minutes, e.g. 22.3220 gives "2219.3200,N" and -114.04
  // with three degree digits gives "11402.4000,W".
  char hemi = value >= 0 ? positive : negative;
  value = std::fabs(value);
  int degrees = int(value);
  double minutes = (value - degrees) * 60.0;
  // Minutes that would round to "60.0000" at four decimals are carried into the degrees instead.
  if (minutes >= 59.99995) {
    degrees += 1;
    minutes = 0;
  }
  return Format("%0*d%07.4f,%c", degreeDigits, degrees, minutes, hemi);
}

// Every sentence of one epoch carries the same UTC time (hhmmss.00) and date (ddmmyy).
std::string Epoch(const Point& p, bool fix, std::time_t now, int tick) {
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::string time = Format("%02d%02d%02d.00", utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::string date = Format("%02d%02d%02d", utc.tm_mday, utc.tm_mon + 1, utc.tm_year % 100);
  std::string lat = Coordinate(p.lat, 2, 'N', 'S');
  std::string lon = Coordinate(p.lon, 3, 'E', 'W');
  std::string out;
  // With a fix, RMC reports status A and GGA quality 1 with 8 satellites; without one, RMC reports
  // V and GGA quality 0 with no position.
  if (fix) {
    out += Sentence("GPRMC," + time + ",A," + lat + "," + lon + "," + Format("%.2f,%.1f,", p.knots, p.course) +
                    date + ",,,A");
    out += Sentence("GPGGA," + time + "," + lat + "," + lon + ",1,08,0.9," +
                    Format("%.1f", 12.0 + 2.0 * std::sin(tick / 30.0)) + ",M,-2.3,M,,");
    out += Sentence("GPGSA,A,3,02,05,07,09,13,16,20,30,,,,,1.6,0.9,1.3");
  } else {
    out += Sentence("GPRMC," + time + ",V,,,,,,," + date + ",,,N");
    out += Sentence("GPGGA," + time + ",,,,,0,00,99.9,,,,,,");
    out += Sentence("GPGSA,A,1,,,,,,,,,,,,,99.9,99.9,99.9");
  }
  // Ten satellites in view, three GSV sentences; signal levels drift a little.
  static const int kSats[10][3] = {{2, 62, 40},  {5, 45, 110}, {7, 23, 190}, {9, 71, 250}, {13, 15, 300},
                                   {16, 34, 330}, {20, 52, 20},  {30, 28, 75},  {26, 8, 160}, {29, 5, 215}};
  // Ten satellites at four a sentence make three GSV sentences of 4, 4 and 2 satellites, the last
  // bounded by min(10, ...).
  for (int s = 0; s < 3; ++s) {
    std::string body = Format("GPGSV,3,%d,10", s + 1);
    for (int k = s * 4; k < std::min(10, s * 4 + 4); ++k) {
      // For example, satellite 2 at elevation 62 reads 30+15+(tick+0)%5, which gives 45 to 49;
      // without a fix the SNR is 0 and its field is left empty.
      int snr = fix ? 30 + (kSats[k][1] / 4) + (tick + k) % 5 : 0;
      body += Format(",%02d,%02d,%03d,", kSats[k][0], kSats[k][1], kSats[k][2]);
      if (snr) body += Format("%02d", snr);
    }
    out += Sentence(body);
  }
  if (fix)
    out += Sentence(Format("GPVTG,%.1f,T,,M,%.2f,N,%.2f,K,A", p.course, p.knots, p.knots * 1.852));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  fs::path root;
  if (auto end = tool_support::TakeHelpAndRoot(kTool, kUsage, args, &root)) return *end;
  long port = 3, acquire = 3, seconds = -1;
  fs::path routeFile;
  // Numbers run from 0 to 100000000; the port is further limited to 255 below.
  auto number = [](const std::string& s, long* out) { return tool_support::ParseLong(s, 0, 100000000, out); };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool hasValue = i + 1 < args.size();
    if (a == "--port" && hasValue) {
      if (!number(args[++i], &port) || port > 255) return Fail("bad port: " + args[i]);
    } else if (a == "--acquire" && hasValue) {
      if (!number(args[++i], &acquire)) return Fail("bad --acquire: " + args[i]);
    } else if (a == "--seconds" && hasValue) {
      if (!number(args[++i], &seconds)) return Fail("bad --seconds: " + args[i]);
    } else if (a == "--route" && hasValue) {
      routeFile = args[++i];
    } else {
      return Fail("unknown argument: " + a);
    }
  }
  if (auto end = tool_support::EnterDeviceRoot(kTool, root)) return *end;

  std::vector<Point> route;
  // A route file given explicitly must yield points, but a file found by the search that yields
  // none falls back to the built-in loop.
  if (!routeFile.empty()) {
    route = LoadRoute(routeFile);
    if (route.empty()) return Fail("no route points in " + routeFile.string());
  } else if (fs::path found = FindRoute(); !found.empty()) {
    route = LoadRoute(found);
    routeFile = found;
  }
  if (route.empty()) {
    route = BuiltInRoute();
    routeFile = "(built-in loop)";
  }

  platform::PseudoTerminal pty;
  if (!pty.Create()) return Fail("cannot create a pseudo-terminal");
  std::string portName = "COM" + std::to_string(port);
  // The link goes into the state folder as com<N>, the path the usage asks device.ini to map.
  fs::path link = platform::StateDir() / ("com" + std::to_string(port));
  if (!pty.LinkSlave(link.string())) return Fail("cannot create the link " + link.string());
  std::string mapped = platform::CommPort::HostDevice(platform::Utf8ToUtf16(portName + ":"));
  std::error_code ec;
  // Compares canonical paths, so the device.ini value may reach the link by any route; a mismatch
  // only warns and the simulator still runs.
  if (mapped.empty() || fs::canonical(mapped, ec) != fs::canonical(link, ec)) {
    std::fprintf(stderr, "kelo-gpssim: warning: device.ini does not map %s=.kelo/com%ld; the receiver is not "
                         "reachable as %s:\n", portName.c_str(), port, portName.c_str());
  }
  std::fprintf(stderr, "kelo-gpssim: %s: -> %s -> %s, %zu route points from %s\n", portName.c_str(),
               link.c_str(), pty.SlavePath().c_str(), route.size(), routeFile.c_str());

  tool_support::StopOnSignals();
  // Ignoring SIGPIPE keeps a write to a terminal with no reader from killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  const uint32_t start = platform::GetTickCount();
  for (int tick = 0; !g_stop; ++tick) {
    // --seconds counts epochs, one per second, so S sends exactly S epochs.
    if (seconds >= 0 && tick >= seconds) break;
    // The route repeats from its start once the ticks pass its length.
    const Point& p = route[size_t(tick) % route.size()];
    // A line nobody reads drops what does not fit, as a real receiver's would.
    pty.WriteNoWait(Epoch(p, tick >= acquire, std::time(nullptr), tick));
    pty.Read(0);  // the port never writes; keep the line clear anyway
    // Keep to the second from the start, however long a write took.
    uint32_t next = uint32_t(tick + 1) * 1000u;
    while (!g_stop && platform::GetTickCount() - start < next) platform::Sleep(20);
  }
  // Removing the link on exit keeps device.ini from pointing at a terminal that no longer exists.
  fs::remove(link, ec);
  return 0;
}
