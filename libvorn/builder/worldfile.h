// The compiled world file (".qzb"): header lines (an optional "#!" executor line, the version
// line and the compatibility line), then the little-endian body: world flags, the map in runs,
// the text size, the tables (object types, mob types, texts with their CRC, id arrays, procs,
// var values, argument procs, map populations), the placed instances, the world record and the
// resource list.
#pragma once

#include <cstdint>

// Writes the symbol file first (when symbolPath is given), then the compiled world to
// worldPath, replacing it whole. Failures are compile errors ("cannot open file %s", "cannot
// write file %s" and the map and table limits); the old file stays on a failed write.
void WriteWorldFile(const char* worldPath, const char* symbolPath);

// Runs of at most this many cells share one description in the map section.
inline constexpr uint32_t kMaxMapRun = 255;
