#pragma once
// Paths made from listings. A folder listing hands out plain names only, but
// every path the screens build from one is checked again here: a name that
// would climb out of its folder ("..\GPSdata\config.qmv" on a stick that is
// not FAT) must never reach a copy or a delete.
#include <optional>
#include <string>
#include <string_view>

// folder + name, when name is a plain name (platform::IsPlainName) and the
// result lies directly in folder; nullopt otherwise. folder may end in "\".
std::optional<std::u16string> ChildPath(std::u16string_view folder, std::u16string_view name);

// True when path is folder or lies below it; both are normalised first and
// compared without regard to case, as the device's volumes compare names.
bool IsSameOrBelow(std::u16string_view path, std::u16string_view folder);
