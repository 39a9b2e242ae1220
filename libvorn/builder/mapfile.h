// Map files (".qzm"): the host's map grid as text. A dictionary gives every distinct cell content
// (turf, area and other instances) a symbol of one to three letters; blocks then spell out each
// level as rows of symbols, from the top row down:
//   "a" = (/obj/chair,/turf/floor,/area/house)
//   (1,1,1) = {"
//   aab
//   "}
// The writer saves the builder's map; the reader loads a file into it at an offset, growing the
// map (or, for the first map of a load, replacing it by the file's own size).
#pragma once

#include <cstdint>
#include <cstdio>

// The next GrowMap replaces the host's map instead of growing it; SetMapSize, GrowMap and a
// failed LoadMapFileAt clear the mark.
void MarkMapFresh();
bool MapIsFresh();
// The host's map becomes an empty grid of that size.
void SetMapSize(int x, int y, int z);
// Fresh: SetMapSize. Otherwise the map grows (keeping its cells) to at least this size.
void GrowMap(int x, int y, int z);

// Writes the whole map to path (replacing the file whole; its permission bits carry over). False
// when the file cannot be written or the writer failed; the old file is then unchanged.
bool SaveMapFile(const char* path);
// Writes the cells x0 <= x < x1, y0 <= y < y1, z0 <= z < z1. True on failure ("Out of memory!\n",
// "Maximum number of map symbols exceeded.\n", "Failed to generate map symbols.\n" through
// BugPrintf, or a failed write).
bool WriteMapFile(FILE* f, int x0, int y0, int z0, int x1, int y1, int z1);
// Reads the map file into the host's map with its cells offset; true on success. A failure while
// the map is still fresh resets it to 0 x 0 x 0.
bool LoadMapFileAt(const char* path, int offsetX, int offsetY, int offsetZ);
// 0 on success, 1 on failure (reported). The lexer must be free for the file.
int ReadMapFile(const char* path, int offsetX, int offsetY, int offsetZ);

// The symbol of dictionary entry n with symbols of the given length (1 to 3): n in base 52 with
// the digits a-z A-Z. False when n does not fit.
bool MapSymbolOf(uint32_t n, uint16_t length, char out[4]);
// Coordinates and sizes of map files lie in 1..kMaxMapCoordinate; a map holds at most INT32_MAX
// cells.
inline constexpr int kMaxMapCoordinate = 32767;
