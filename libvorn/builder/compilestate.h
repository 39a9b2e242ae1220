// The compile-time world state: what resolving and the compile-time settings learn about the
// world besides its tables (the file version and the two minimum-compatibility versions, the
// default map size and types, the executor). The world flag word itself is the process's
// WorldFlags. Reset before every compile; read by the world-file writer and the compile pass.
#pragma once

#include <cstdint>

// The version the compiler writes, and where both minimum-compatibility versions start: a raise
// to a version at or below it changes nothing.
inline constexpr uint32_t kCompiledWorldVersion = 493;
inline constexpr uint32_t kCompatibilityStart = 468;

struct CompileWorldState {
  uint32_t version;        // kCompiledWorldVersion
  uint32_t compatibility[2];  // the first and the second minimum-compatibility version
  uint16_t maxx, maxy, maxz;  // the default map size (0 when not set)
  uint16_t defaultMob, defaultTurf, defaultArea;  // path ids
  uint16_t executor;       // string id, 0xFFFF for none
  uint32_t rscNotes;       // "file found only in .rsc" notes given
  bool mapFormatSet;       // the world sets map_format: no advice to use TILED_ICON_MAP
};
extern CompileWorldState CompileWorld;

// Back to the defaults: version 493, compatibility 468 and 468, no map size, default types 0,
// no executor, no notes, map_format not set; the world flags to their start word (0x340).
void ResetCompileWorldState();
// Raises the first minimum-compatibility version to at least version, and the second as well
// when both is set.
void RaiseCompatibility(uint32_t version, bool both);
