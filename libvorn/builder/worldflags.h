// The world flags: one 32-bit word that the compiler fills while it resolves world code, writes
// into the compiled world, and that the world server loads, adjusts at run time and reads to
// decide loop checks, visibility, the client's panels and mouse messages. Compiled worlds store
// the word, so the bit values are part of the file format.
#pragma once

#include <cstdint>

enum WorldFlagBit : uint32_t {
  kWorldUsesCpu = 0x1,
  kWorldNoLoopChecks = 0x2,
  kWorldUsesClick = 0x4,
  kWorldUsesDblClick = 0x8,
  kWorldNoBanner = 0x10,
  kWorldSleepOffline = 0x20,
  // The world shows no icons: the compile clears it when code touches icons, overlays, underlays,
  // image or flick; the loader sets it when none of the world's resource files is found.
  kWorldNoIcons = 0x40,
  kWorldMacroMode = 0x80,
  kWorldLazyEyeUnused = 0x100,   // set until code uses lazy_eye
  kWorldViewUnset = 0x200,       // set until the world's view is set
  kWorldNoVerbPanel = 0x400,
  kWorldNoPreload = 0x800,
  kWorldPreloadAll = 0x1000,
  kWorldInvisible = 0x2000,
  kWorldUsesCommand = 0x4000,
  kWorldNoAuthenticate = 0x8000,
  kWorldProfiler = 0x10000,      // run time only
  kWorldDebugBuild = 0x20000,
  kWorldPrivate = 0x80000,       // run time only
  kWorldNoMap = 0x100000,
  kWorldUsesMouseUp = 0x200000,
  kWorldUsesMouseDown = 0x400000,
  kWorldUsesMouseDrop = 0x800000,
  kWorldUsesMouseDrag = 0x1000000,
  kWorldUsesMouseEnter = 0x2000000,   // MouseEntered or MouseExited
  kWorldPerspective = 0x8000000,
  kWorldNoPopupMenus = 0x10000000,
  kWorldCallsLibraries = 0x20000000,
};

// The word every compile starts from.
inline constexpr uint32_t kWorldFlagsAtCompileStart = kWorldNoIcons | kWorldLazyEyeUnused | kWorldViewUnset;

// The process's world flags: the compile's while compiling, the loaded world's while serving.
extern uint32_t WorldFlags;
// For tests and before a new world starts: back to 0.
void ResetWorldFlags();
// Sets kWorldNoIcons: the world being loaded found none of its resource files.
void MarkWorldWithoutResources();
