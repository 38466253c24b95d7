#pragma once
// The USB stick's folder browser of the map update: lists folders and ".qmv"
// files under \USB\, shows the current path in the "Path" field, and stores
// the chosen folder or file as the map update's source in \GPSdata\MapDir.qmv.
// A tap on a file stores it at once.
#include <cstdint>
#include <string_view>

#include "BrowseFileList.h"

// The source path file: the path as 8-bit text, no terminator, no line end;
// read with at most kMaxMapDirBytes bytes.
inline constexpr std::u16string_view kMapDirFile = u"\\GPSdata\\MapDir.qmv";
inline constexpr size_t kMaxMapDirBytes = 200;

class CMapDirList : public CBrowseMapDirList {
 public:
  CMapDirList();

  bool IsWantedFile(std::u16string_view name) override;
  // Browses into the file, stores its path as the source and pauses 100 ms.
  void OnClickFile(int32_t index) override;
  void UpdateTitle() override;
  // Stores the current path as the source. 1 on success; 0 when the file
  // cannot be made or written, or when the path is longer than the file may
  // hold (the source stays what it was rather than become a cut path). The
  // callers tell the person when it fails (ShowNotSaved).
  virtual int32_t SaveName();
};

class CKeloLayerCtrl;
// The box saying that the chosen folder could not be stored.
void ShowNotSaved(CKeloLayerCtrl* ctrl);
