#pragma once
// File browsers: a swipe list of the folders and files of one folder of a
// volume, folders first, that walks into a folder on a tap and back up with
// GoParentDir, and remembers the row it came from on each level.
//
//   CBrowseFileList    rooted at \StorageCard\ (the program picker's family)
//     CExeFileList     lists ".exe" files; a tap on one chooses it, SaveName
//                      stores it as the navigation program
//   CBrowseMapDirList  the same rooted at \USB\ with its own pictures
//     CMapDirList      (MapUpdateDlg.h) lists ".qmv" files; chooses folders
//                      and files as the map update's source
//
// Both families share CBrowseListBase, which the class registry does not know:
// by name, each family derives straight from CvnSwipeGenericVList.
//
// Rows: row r is folder r below the folder count, else file r - folders. A
// folder entry keeps its bare name, a file entry the full path.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "KeloLoadRes.h"
#include "vnSwipeVList.h"

class CKeloSText;

// One folder entry, as the volume's search reports it.
struct BrowseEntry {
  uint32_t attributes = 0;
  uint64_t size = 0;
  std::u16string name;  // at most kMaxEntryName characters
};

class CBrowseListBase : public CvnSwipeGenericVList {
 public:
  // The volume's folder search gives names of up to 259 characters; a longer
  // full path is cut to that.
  static constexpr size_t kMaxEntryName = 259;

  // The pictures of a family's rows.
  struct Look {
    const char16_t* root;
    const char16_t* folderIcon;
    const char16_t* fileIcon;
    const char16_t* rowBackground;
  };

  explicit CBrowseListBase(const Look& look);

  // The step mode this list turns on stays on unless the screen file says "a2".
  bool SetProperties(const CKeloXmlElem* pElem) override;
  void OnInitLayer() override;
  void OnDrawItem(int32_t index, CvnSwipeButton* pCell) override;
  // A folder row enters the folder, a file row goes to OnClickFile.
  void OnItemClicked(int32_t index, CvnSwipeButton* pCell) override;
  // A row's pictures come from code, so a change of look puts them back.
  void ShowPressedLook(CKeloLayer* pChild) override;
  void ShowNormalLook(CKeloLayer* pChild) override;

  // ---- Hooks, in slot order -----------------------------------------------------------
  virtual bool IsWantedFile(std::u16string_view name) = 0;
  virtual void OnClickDir(const BrowseEntry& entry);
  virtual void OnClickFile(int32_t index);
  virtual void UpdateTitle() {}

  // Lists path (a folder ending in "\", or a chosen file's path): folders,
  // then the files IsWantedFile accepts, in the volume's order. Going up (a
  // path not longer than the current one) selects the row the history gives.
  // A folder that cannot be listed gives an empty list.
  void InitList(std::u16string_view path);
  // One folder up; nothing at the root.
  void GoParentDir();
  bool IsRootDir() const;

  const std::u16string& GetCurPath() const { return m_strCurPath; }
  const std::u16string& GetRoot() const { return m_strRoot; }
  const std::vector<BrowseEntry>& GetFolders() const { return m_folders; }
  const std::vector<BrowseEntry>& GetFiles() const { return m_files; }
  const std::vector<int32_t>& GetHistory() const { return m_history; }

 protected:
  // The text layer "Path" among the list's siblings, looked up at set-up.
  CKeloSText* GetPathField() const { return m_pPathField; }
  // Writes " - <current path>" into the "Path" field with the caret at its end.
  void ShowPathInField();
  // The file entry index, or null.
  const BrowseEntry* FileAt(int32_t index) const;

  std::u16string m_strCurPath;

 private:
  void FillCell(int32_t index, CvnSwipeButton* pCell);

  Look m_look;
  std::u16string m_strRoot;
  std::vector<BrowseEntry> m_folders;
  std::vector<BrowseEntry> m_files;
  std::vector<int32_t> m_history;
  CKeloSText* m_pPathField = nullptr;
  CKeloLoadColor m_selectedTextColour;  // the rows' own text colour, kept by the selected row
  bool m_bHaveSelectedColour = false;
};

// ".exe" in any letter case after the last dot of a name.
bool HasExtension(std::u16string_view name, std::u16string_view extension);

class CBrowseFileList : public CBrowseListBase {
 public:
  CBrowseFileList();
};

class CExeFileList : public CBrowseFileList {
 public:
  CExeFileList();

  bool IsWantedFile(std::u16string_view name) override;
  // Browses into the file: the current path becomes the file's path, which the
  // "Path" field then shows.
  void OnClickFile(int32_t index) override;
  void UpdateTitle() override;
  // Stores the current path as the navigation program when it names an ".exe".
  virtual void SaveName();
};

class CBrowseMapDirList : public CBrowseListBase {
 public:
  CBrowseMapDirList();
};
