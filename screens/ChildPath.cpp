/*
 * Builds and checks paths made from folder listings by normalising them with the device's path
 * rules and comparing the results without regard to case. ChildPath accepts a name only when the
 * joined path, once normalised, still has the folder as its direct parent. IsSameOrBelow tests
 * containment only on separator boundaries.
 */
#include "ChildPath.h"

#include "platform/os/device_root.h"
#include "platform/os/files.h"
#include "platform/os/text.h"

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Normalised, without a trailing separator ("\" stays "\").
std::optional<std::u16string> Normal(std::u16string_view path) {
  auto normal = platform::NormalizeDevicePath(path);
  if (normal && normal->size() > 1 && normal->back() == u'\\') normal->pop_back();
  return normal;
}

}  // namespace

std::optional<std::u16string> ChildPath(std::u16string_view folder, std::u16string_view name) {
  if (!platform::IsPlainName(name)) return std::nullopt;
  std::u16string path(folder);
  if (path.empty() || !IsSeparator(path.back())) path += u'\\';
  path += name;
  // The name alone was checked; the folder's own path must also come out as
  // the parent of the result.
  const auto parent = Normal(folder);
  const auto child = Normal(path);
  if (!parent || !child) return std::nullopt;
  const size_t cut = child->rfind(u'\\');
  // A child of the root normalises to "\name", whose last backslash is at index 0, so its parent
  // is taken as "\".
  const std::u16string_view head = cut == 0 ? std::u16string_view(u"\\") : std::u16string_view(*child).substr(0, cut);
  if (!platform::EqualNoCase(head, *parent)) return std::nullopt;
  // The path is returned as it was joined, not in its normalised form.
  return path;
}

bool IsSameOrBelow(std::u16string_view path, std::u16string_view folder) {
  const auto p = Normal(path);
  const auto f = Normal(folder);
  if (!p || !f) return false;
  // The root contains every path that normalises at all.
  if (*f == u"\\") return true;
  if (p->size() < f->size() || !platform::EqualNoCase(std::u16string_view(*p).substr(0, f->size()), *f)) return false;
  // The matching prefix must end at a separator: with folder "\USB", "\USB\Maps" passes while
  // "\USBX" fails.
  return p->size() == f->size() || (*p)[f->size()] == u'\\';
}
