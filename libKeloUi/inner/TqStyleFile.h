#pragma once
// A dialog's style file: UTF-16 XML whose root holds
//   <style>   one child per style; the tag name is the style's name
//   <animate> one child per window animation; "type" names its class
// Styles are parsed once, on first use, and then copied out of a cache.
//
// A style element may carry "overwrite" (the name of an earlier style it starts
// from) and the children position, layout, text (with font and drawtext),
// background (one child per image), filters (alpha, mixcolor) and
// adv-properties.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "KeloStyle.h"
#include "KeloXmlDoc.h"
#include "inner/TqMap.h"

class CKeloWndAnimate;

class CTqStyleFile : public CKeloXmlDoc {
 public:
  CTqStyleFile();
  ~CTqStyleFile();

  // Empties the object and loads the file (loose file or pack item). FALSE,
  // logged, when the file cannot be read or parsed.
  bool LoadStyleFile(std::u16string_view path);
  // Same on a text in memory (tests, fuzzing).
  bool LoadStyleStr(std::u16string_view text);
  void CleanStyles();

  bool IsStyleLoaded() const { return m_bStyleLoaded; }
  // Copies the named style (exact case) into out, flags included. FALSE,
  // logged, when it is missing or invalid; out is then unchanged.
  bool GetStyleData(std::u16string_view name, CKeloStyle& out);
  // Index in file order, or -1.
  int GetStyleNameIndex(std::u16string_view name) const;
  int GetStyleCount() const { return static_cast<int>(m_styleElems.size()); }

  // A new animation object set up from the element "animate/<name>"; null,
  // logged, when there is none or it cannot be made. The caller owns it.
  std::unique_ptr<CKeloWndAnimate> GetWndAnimate(std::u16string_view name);
  bool DoesHaveAnimate(std::u16string_view name) const;

 private:
  bool AfterLoad();
  bool ReadStyleFromFile(std::u16string_view name, CKeloStyle& out);
  bool LoadStyle(CKeloStyle& style, const CKeloXmlElem* elem);

  TQMapStringToType<std::unique_ptr<CKeloStyle>> m_cache{10};
  std::vector<CKeloXmlElem*> m_styleElems;
  bool m_bStyleLoaded = false;
};
