#pragma once
// Shared set-up of the fuzz targets: a private device root (so that nothing
// touches the real device), the built skin as its program folder for the
// targets that open screens, and the helpers that turn an input into files.
//
// Sleeps of the fuzzing thread return at once (fuzz_support.cpp): the pauses
// the screens and the animations take are real time on a device, and would
// only slow the fuzzer down. Other threads sleep as usual.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KeloRealWnd.h"

namespace platform {
class RecordingDevice;
}

namespace kelofuzz {

// The folder goes with the process (at a normal exit; a crash keeps it). The
// first call makes it the device root.
const std::filesystem::path& FuzzRoot();

// Files from an input, replacing what was there; folders are made.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
// UTF-16LE with its byte-order mark, as the engine's screen and style files.
void WriteUtf16(const std::filesystem::path& path, std::u16string_view text);
// The input as UTF-16LE code units (an odd last byte is dropped).
std::u16string Utf16Units(const uint8_t* data, size_t size);
// The parts of a text between U+FFFF marks; at least `count` parts (missing
// ones empty), the last one holding whatever follows.
std::vector<std::u16string_view> SplitParts(std::u16string_view text, size_t count);
// Code units as the bytes of a binary file (little-endian).
std::string UnitBytes(std::u16string_view units);

// The device the launcher runs on: the built skin as the program folder
// (\NFlash\APP\: Wnd.pack, res.pack, language\, kelo.xml), the skin's screen
// files also as loose files in \NFlash\APP\Screens\ (the screen folder the
// engine is started with, so that a fuzzed screen's includes find the skin's
// common style), the settings files, the engine started as the launcher starts
// it, the headless display and a recording device. The engine's log stays
// closed. The first call sets it up; later calls only return.
struct SkinDevice {
  std::filesystem::path programDir;  // host path of \NFlash\APP\.
  std::filesystem::path screenDir;   // host path of \NFlash\APP\Screens\.
};
const SkinDevice& UseSkinDevice();

// Puts the launcher back as a fresh start finds it: its threads stopped, its
// globals and settings cleared (language `language`), a new recording device.
// Between inputs, so that each one runs alone.
platform::RecordingDevice& ResetLauncher(uint8_t language);

// A host window as the launcher's: WM_GOHOME closes every settings screen.
class CFuzzHost : public CKeloRealWnd {
 public:
  platform::LRESULT DefaultProc(uint32_t msg, platform::WPARAM w, platform::LPARAM l) override;
};

// The host window of a screen of that size, made on first use and kept for
// the process (window handles live on; a window's bitmap keeps the depth it
// was made with, so callers keep one per depth); shown in front of the others.
CFuzzHost& HostWindow(size_t slot, int32_t width, int32_t height);

// Queues, behind the input queued so far, the end of every open screen (top
// first) and a quit that unwinds any loop a handler opens on its way out.
void QueueEndOfScreens(CKeloRealWnd& host);
// Runs the loop until that end has run (a screen that ended at once leaves
// it queued) and clears the quit, so that the next input starts afresh.
void FinishScreens();
// Opens a screen by class name in the host, lets what was queued run, paints
// it, ends it and deletes it. False when it cannot be made.
bool RunScreen(CKeloRealWnd& host, std::u16string_view name);

}  // namespace kelofuzz
