// The compiler versions at which the interpreter's behaviour changes for the loaded world. Every
// test of the loaded world's version goes through one of these, so the gates are listed once.
#pragma once

#include <cstdint>

// The compiler version that built the loaded world (the world model keeps it).
uint32_t WorldFileVersion();

namespace qzver {
// Words per argument descriptor in a proc record: 2 before 306, 3 before 309, 4 from 309 on.
constexpr uint32_t kArgWords3 = 306;
constexpr uint32_t kArgWords4 = 309;
// From 490 on, == of a number compares floats (0 == -0, a NaN equals nothing).
constexpr uint32_t kFloatEquality = 490;
// Up to 310 a call of an undefined proc gives null silently; from 311 on it is a runtime error.
constexpr uint32_t kUndefinedProcError = 311;
// Worlds of 436 or earlier have no score and medal procs on /world.
constexpr uint32_t kScoreProcsAfter = 436;
// Up to 317 a spawn of no delay waits one tick; from 318 on it runs in the same turn.
constexpr uint32_t kSpawnZeroSameTurn = 318;
}  // namespace qzver

inline bool WorldAtLeast(uint32_t version) { return WorldFileVersion() >= version; }
inline bool WorldAtMost(uint32_t version) { return !WorldAtLeast(version + 1); }
inline uint32_t ProcArgWordsForWorld() {
  if (!WorldAtLeast(qzver::kArgWords3)) return 2;
  if (!WorldAtLeast(qzver::kArgWords4)) return 3;
  return 4;
}
