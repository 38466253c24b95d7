#pragma once
// Every file the engine loads goes through KeloReadFile: an ordinary file, or
// an item of a pack archive ("<dir>\x.pack\sub\item.bmp"). An ordinary file at
// the same path wins over the pack item.
#include <cstdint>
#include <memory>
#include <string_view>

// Returns the whole file in a new buffer and its size in *pSize, or null with
// *pSize = 0 (the reason is logged). An empty file gives a non-null buffer of
// size 0. password may be null; loaders pass KeloGetPackPassword(). A file or
// pack item larger than KeloGetFileLimit() is refused before its buffer is
// allocated: a small pack item can decompress to far more than a board has.
std::unique_ptr<uint8_t[]> KeloReadFile(std::u16string_view path, uint32_t* pSize,
                                        const char16_t* password);

// True for an existing ordinary file (not a folder), or an existing item of a
// readable pack. A missing item is not logged.
bool KeloIsFileExist(std::u16string_view path, const char16_t* password);
