/*
 * Lists one folder of a volume as swipe-list rows, folders before the files that a family's
 * IsWantedFile accepts, and walks down on a folder tap and up with GoParentDir. InitList fills
 * m_folders and m_files from a folder search, sets the row count and calls UpdateTitle. FillCell
 * then draws each row from those vectors whenever the list draws, presses or releases a cell.
 * m_history holds the selected row of each level passed on the way down: OnClickDir pushes it, and
 * InitList pops it when the path gets no longer, so going up reselects the row that was left.
 * Every listed name passes through ChildPath before it becomes a row.
 */
#include "BrowseFileList.h"

#include "ChildPath.h"
#include "KeloSText.h"
#include "KeloStyle.h"
#include "KeloXmlDoc.h"
#include "core/settings_store.h"
#include "core/trace.h"
#include "platform/os/files.h"
#include "platform/os/text.h"

// Each family is registered with CvnSwipeGenericVList as its parent, so the shared base stays out
// of the registry. Only CExeFileList is registered so that it can be created by name.
KELO_DYNAMIC_BEGIN(CBrowseFileList, CvnSwipeGenericVList)
KELO_DYNAMIC_END(CBrowseFileList)
KELO_DYNCREATE_BEGIN(CExeFileList, CBrowseFileList)
KELO_DYNCREATE_END(CExeFileList)
KELO_DYNAMIC_BEGIN(CBrowseMapDirList, CvnSwipeGenericVList)
KELO_DYNAMIC_END(CBrowseMapDirList)

namespace {

constexpr COLORREF kRowTextWhite = 0xFFFFFF;
// The caret position that means "the end of the text".
constexpr int32_t kCaretAtEnd = 0x7FFFFFFF;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Keeps at most kMaxEntryName characters; shorter names pass unchanged.
std::u16string CutName(std::u16string name) {
  if (name.size() > CBrowseListBase::kMaxEntryName) name.resize(CBrowseListBase::kMaxEntryName);
  return name;
}

}  // namespace

// Only what follows the last dot is compared, ignoring case: "a.tar.EXE" matches "exe", while a
// name with no dot never matches.
bool HasExtension(std::u16string_view name, std::u16string_view extension) {
  const size_t dot = name.rfind(u'.');
  return dot != std::u16string_view::npos && platform::EqualNoCase(name.substr(dot + 1), extension);
}

// The current path starts at the family's root, which IsRootDir compares against.
CBrowseListBase::CBrowseListBase(const Look& look) : m_strCurPath(look.root), m_look(look), m_strRoot(look.root) {
  SetFlingFrames(40, 6);
  SetStepMode(true);
}

// The step mode is read before the base applies the screen file's attributes. When the element has
// no "a2" attribute, the value from before is put back.
bool CBrowseListBase::SetProperties(const CKeloXmlElem* pElem) {
  const bool stepMode = IsStepMode();
  if (!CvnSwipeGenericVList::SetProperties(pElem)) return false;
  if (!pElem->GetAttrValue(u"a2")) SetStepMode(stepMode);
  return true;
}

void CBrowseListBase::OnInitLayer() {
  CvnSwipeGenericVList::OnInitLayer();
  if (CKeloLayer* parent = GetParent()) {
    CKeloLayer* path = parent->GetChildByName(u"Path");
    m_pPathField = path && path->IsKindOf(u"CKeloSText") ? static_cast<CKeloSText*>(path) : nullptr;
  }
  // Rows are drawn white unless selected; the selected row keeps the colour
  // its style gives, which a recycled cell has lost, so keep it here.
  const auto& cells = GetCells();
  if (!cells.empty()) {
    // Only the first cell's style is sampled. Without cells, m_bHaveSelectedColour stays false and
    // the selected row keeps whatever colour its cell already has.
    m_selectedTextColour = cells.front()->GetStyle().GetTextColorCtrl();
    m_bHaveSelectedColour = true;
  }
}

void CBrowseListBase::FillCell(int32_t index, CvnSwipeButton* pCell) {
  const int32_t folders = static_cast<int32_t>(m_folders.size());
  // Indices outside folders plus files, such as cells past the end of a shorter listing, are left
  // untouched.
  if (!pCell || index < 0 || index >= folders + static_cast<int32_t>(m_files.size())) return;
  CKeloStyle& style = pCell->GetStyle();
  CKeloBgItem* bg = style.GetBgItemCtrl().GetByName(u"bg");
  CKeloBgItem* icon = style.GetBgItemCtrl().GetByName(u"icon");
  const bool isFolder = index < folders;
  if (isFolder) {
    pCell->SetText(m_folders[static_cast<size_t>(index)].name);
  } else {
    // File entries keep a full path, so only the part after the last backslash is shown; a path
    // with no backslash is shown whole.
    const std::u16string& full = m_files[static_cast<size_t>(index - folders)].name;
    const size_t cut = full.rfind(u'\\');
    pCell->SetText(cut == std::u16string::npos ? std::u16string_view(full) : std::u16string_view(full).substr(cut + 1));
  }
  if (icon) icon->SetBitmapID(isFolder ? m_look.folderIcon : m_look.fileIcon);
  // Every row but the current selection is drawn white; the selected row gets the kept colour only
  // once OnInitLayer found one.
  if (index != GetCurSel())
    style.GetTextColorCtrl().SetColorFromRGB(kRowTextWhite);
  else if (m_bHaveSelectedColour)
    style.GetTextColorCtrl() = m_selectedTextColour;
  if (bg) bg->SetBitmapID(m_look.rowBackground);
  pCell->InvalidateRect(nullptr);
}

void CBrowseListBase::OnDrawItem(int32_t index, CvnSwipeButton* pCell) { FillCell(index, pCell); }

void CBrowseListBase::ShowPressedLook(CKeloLayer* pChild) {
  CvnSwipeGenericVList::ShowPressedLook(pChild);
  if (pChild && pChild != this && pChild->IsKindOf(u"CvnSwipeButton")) {
    auto* cell = static_cast<CvnSwipeButton*>(pChild);
    // The base has just restyled the cell, so its text, icon and colours are filled in again from
    // the row data.
    FillCell(cell->GetDataIndex(), cell);
  }
}

void CBrowseListBase::ShowNormalLook(CKeloLayer* pChild) {
  CvnSwipeGenericVList::ShowNormalLook(pChild);
  if (pChild && pChild != this && pChild->IsKindOf(u"CvnSwipeButton")) {
    auto* cell = static_cast<CvnSwipeButton*>(pChild);
    FillCell(cell->GetDataIndex(), cell);
  }
}

void CBrowseListBase::OnItemClicked(int32_t index, CvnSwipeButton* /*pCell*/) {
  const int32_t folders = static_cast<int32_t>(m_folders.size());
  // Negative indices are ignored. An index at or past the folder count goes on as a file index
  // counted from the first file row.
  if (index < 0) return;
  if (index < folders) {
    // The entry is copied: entering the folder lists anew.
    const BrowseEntry entry = m_folders[static_cast<size_t>(index)];
    OnClickDir(entry);
  } else {
    OnClickFile(index - folders);
  }
}

void CBrowseListBase::OnClickDir(const BrowseEntry& entry) {
  // ChildPath refuses a name that would not land directly in the current folder, and such a tap
  // does nothing.
  const auto folder = ChildPath(m_strCurPath, entry.name);
  if (!folder) return;
  const std::u16string path = *folder + u"\\";
  // A folder that went away since it was listed is ignored.
  if (!platform::IsDirectory(path)) return;
  // The row being left is pushed only once the folder is known to exist, so each history entry
  // matches one level entered.
  m_history.push_back(GetCurSel());
  InitList(path);
}

void CBrowseListBase::OnClickFile(int32_t /*index*/) { app::DebugTrace("click files"); }

void CBrowseListBase::InitList(std::u16string_view path) {
  // Decided before m_strCurPath changes. For example, "\StorageCard\Maps\" (18 characters) to
  // "\StorageCard\" (13) counts as going up, so the history may be popped; any longer path counts
  // as going down.
  const bool goingDown = path.size() > m_strCurPath.size();
  m_folders.clear();
  m_files.clear();
  // The pattern appends "*.*" to the path exactly as given, so a folder path needs its trailing
  // separator here.
  const std::u16string pattern = std::u16string(path) + u"*.*";
  m_strCurPath = path;
  // A file's full path is its folder's path and its name; the folder is the
  // search's folder even when the current path names a chosen file.
  size_t cut = m_strCurPath.size();
  while (cut > 0 && !IsSeparator(m_strCurPath[cut - 1])) --cut;
  // For example, a current path of "\StorageCard\Nav\go.exe" gives the folder "\StorageCard\Nav\".
  const std::u16string folder = m_strCurPath.substr(0, cut);

  platform::FindFile find;
  platform::FindData d;
  for (bool more = find.First(pattern, &d); more; more = find.Next(&d)) {
    // Every name the rows keep is joined onto the current path later.
    const auto full = ChildPath(folder, d.name);
    // A name that ChildPath rejects is left out of both lists.
    if (!full) continue;
    if (d.attributes & platform::kAttrDirectory) {
      // Folder rows keep the bare name, which OnClickDir joins onto the current path; file rows
      // keep the full path that FileAt hands out.
      m_folders.push_back({d.attributes, d.size, CutName(d.name)});
    } else if (IsWantedFile(d.name)) {
      m_files.push_back({d.attributes, d.size, CutName(*full)});
    }
  }
  find.Close();

  const int32_t count = static_cast<int32_t>(m_folders.size() + m_files.size());
  SetCount(count);
  UpdateTitle();
  // When going up with history, the saved row is selected and scrolled into view only if it still
  // exists in the new listing; the history entry is consumed either way. Otherwise the list starts
  // at its top.
  if (!goingDown && !m_history.empty()) {
    const int32_t row = m_history.back();
    m_history.pop_back();
    if (row >= 0 && row < count) {
      SetCurSel(row);
      EnsureVisible(row);
      return;
    }
  }
  ScrollToStart();
}

void CBrowseListBase::GoParentDir() {
  // At the root nothing happens; otherwise any fling is stopped before the rows are replaced.
  if (IsRootDir()) return;
  StopFling();
  // The device's path buffer holds 260 characters.
  std::u16string buffer = m_strCurPath.substr(0, kMaxEntryName);
  if (buffer.size() < 2) return;
  // The scan starts two characters from the end to skip the trailing backslash. For
  // "\StorageCard\Maps\" it walks back to the backslash at index 12, keeps "\StorageCard" and adds
  // the separator again.
  size_t i = buffer.size() - 2;
  while (i > 0 && !IsSeparator(buffer[i])) --i;
  // Reaching index 0 without a separator there means there is no parent. A separator at index 0
  // gives the parent "\".
  if (!IsSeparator(buffer[i])) return;
  buffer.resize(i);
  buffer += u"\\";
  InitList(buffer);
}

// Case is ignored, so "\storagecard\" counts as the root too.
bool CBrowseListBase::IsRootDir() const { return platform::EqualNoCase(m_strCurPath, m_strRoot); }

void CBrowseListBase::ShowPathInField() {
  if (!m_pPathField) return;
  m_pPathField->SetText(u" - " + m_strCurPath);
  m_pPathField->SetCaretPos(kCaretAtEnd);
}

const BrowseEntry* CBrowseListBase::FileAt(int32_t index) const {
  // Indexes m_files only, counted from the first file row, as OnItemClicked passes it.
  return index >= 0 && index < static_cast<int32_t>(m_files.size()) ? &m_files[static_cast<size_t>(index)] : nullptr;
}

// ---- The SD card's program picker ---------------------------------------------------------------

namespace {
// Each family's root, followed by the pictures for its folder rows, file rows and row background.
constexpr CBrowseListBase::Look kCardLook = {u"\\StorageCard\\", u"searchicon/folder.565a.conf",
                                             u"searchicon/file.565a.conf", u"searchicon/pathus.565a.conf"};
constexpr CBrowseListBase::Look kStickLook = {u"\\USB\\", u"folder.565a.conf", u"file.565a.conf",
                                              u"pathus.565.conf"};
}  // namespace

CBrowseFileList::CBrowseFileList() : CBrowseListBase(kCardLook) { SetClassName(KELO_CLASS_NAME(CBrowseFileList)); }

// The SD card look comes from CBrowseFileList's constructor; only the fling frames differ.
CExeFileList::CExeFileList() {
  SetClassName(KELO_CLASS_NAME(CExeFileList));
  SetFlingFrames(20, 8);
}

bool CExeFileList::IsWantedFile(std::u16string_view name) { return HasExtension(name, u"exe"); }

// InitList receives the file's full path, which becomes the current path and, through UpdateTitle,
// the Path field. Because that path is longer, the move counts as going down and leaves the
// history alone.
void CExeFileList::OnClickFile(int32_t index) {
  const BrowseEntry* entry = FileAt(index);
  if (!entry) {
    app::DebugTrace("error");
    return;
  }
  const std::u16string path = entry->name;
  InitList(path);
  app::DebugTrace("Ok");
}

void CExeFileList::UpdateTitle() { ShowPathInField(); }

// Stores whatever the current path is at the time of the call.
void CExeFileList::SaveName() { app::SaveNaviPath(m_strCurPath); }

CBrowseMapDirList::CBrowseMapDirList() : CBrowseListBase(kStickLook) {
  SetClassName(KELO_CLASS_NAME(CBrowseMapDirList));
}
