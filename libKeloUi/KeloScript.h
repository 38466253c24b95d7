#pragma once
// The scripted-input commands that know layers, for every program with a host
// window (call once, before platform::StartScript):
//   tap-layer NAME          taps the centre of the first shown, enabled layer of
//                           that name, searched from the top screen down
//   dump                    prints every open screen's layer tree to standard
//                           output, bottom screen first, one line per layer:
//                           depth, class, name, x, y, width, height,
//                           shown|hidden, enabled|disabled, text (tab-separated)
//   expect-screen CLASS     the top screen is of class CLASS (retried for 2 s)
//   expect-text NAME TEXT   the layer NAME shows TEXT, the rest of the line
//                           (retried for 2 s)
#include <string>
#include <vector>

class CKeloDlg;

void KeloRegisterScriptCommands();

// The dump lines of every open screen, bottom screen first (without line ends).
std::vector<std::string> KeloDumpScreens();
// Open screens of every host window, bottom first.
std::vector<CKeloDlg*> KeloOpenScreens();
