#pragma once
// Touch calibration: the map from a panel's raw touch values to screen
// pixels, the screen that measures it (five crosshairs, a least-squares
// affine fit), and where it is kept: "<root>/.kelo/pointercal", seven integers
// in the usual pointercal order
//   a0 a1 a2 a3 a4 a5 a6:  x = (a2 + a0*rx + a1*ry) / a6,  y = (a5 + a3*rx + a4*ry) / a6
// The window manager applies it to every touch a backend marks as raw; touches
// already in screen pixels (the simulator's mouse, scripts) pass unchanged.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "platform/draw/gdi.h"

namespace platform {

struct TouchCalibration {
  std::array<int32_t, 7> a{65536, 0, 0, 0, 65536, 0, 65536};  // identity
  friend bool operator==(const TouchCalibration&, const TouchCalibration&) = default;
};

// Raw point to screen point. An a6 of 0 (a damaged file) is taken as identity.
POINT ApplyTouchCalibration(const TouchCalibration& cal, POINT raw);

// Least-squares affine fit of raw points onto screen points (at least three,
// not on one line). False, out unchanged, when the points cannot fix a map.
bool FitTouchCalibration(std::span<const POINT> raw, std::span<const POINT> screen, TouchCalibration* out);

// Seven integers separated by white space (what follows them is ignored);
// false (out unchanged) for anything else, or an a6 of 0.
bool ParseTouchCalibration(std::string_view text, TouchCalibration* out);
// Reads "<root>/.kelo/pointercal"; false (out unchanged) when it is missing or
// does not parse.
bool LoadTouchCalibration(TouchCalibration* out);
// Writes it and makes it the one the input path uses. False when it cannot be written.
bool SaveTouchCalibration(const TouchCalibration& cal);
// The calibration the input path applies to raw touches: the saved one, else identity.
TouchCalibration CurrentTouchCalibration();

// Where the crosshairs of the calibration screen stand on a screen of that size,
// in the order they are shown: four corners 50 pixels in, then the centre.
std::array<POINT, 5> TouchCalibrationTargets(int width, int height);

// Shows the calibration screen on this (UI) thread, above every window, until
// the five crosshairs were touched; fits, saves and applies the result. While
// it runs raw touches reach it uncalibrated. False when the program is quitting,
// or the touches fix no map (nothing is saved then).
bool RunTouchCalibrationScreen(TouchCalibration* out = nullptr);

// A program with a skin draws the calibration screen itself: it shows the
// targets one after the other and gives back one raw touch for each, in the
// same order; false when it ended without all of them (the program is
// quitting). It runs on the UI thread, with raw touches passed uncalibrated.
// RunTouchCalibrationScreen then fits and saves as always. Empty: the plain
// screen (crosshairs on black) is shown.
using TouchCalibrationScreen = std::function<bool(std::span<const POINT> targets, std::span<POINT> raw)>;
void SetTouchCalibrationScreen(TouchCalibrationScreen screen);

// True while the calibration screen takes raw touches as they are.
bool TouchCalibrationBypassed();

}  // namespace platform
