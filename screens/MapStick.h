#pragma once
// The USB stick's map folder, watched for the process: when a stick holding
// it arrives, the host window gets WM_LAUNCHER_MAPSTICK with wParam 1, and 0
// when it goes again, so the home screen can offer the map update. One thread
// for the process sleeps on the file system's change notices (and the mount
// table's); it wakes only when something changes on the stick's way.
#include <string>

// Where the maps lie on a stick: the folder chosen for the map update
// (\GPSdata\MapDir.qmv) when it lies on the stick, else \USB\Navi, the
// stick's copy of the card's \StorageCard\Navi.
std::u16string MapStickFolder();
// True when that folder is there and holds something.
bool MapStickPresent();
// Starts the watch (once per process, with the home screen's threads). A stick
// already there at the start is no arrival.
void StartMapStickWatch();
