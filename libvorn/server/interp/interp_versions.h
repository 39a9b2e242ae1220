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
}  // namespace qzver

inline bool WorldAtLeast(uint32_t version) { return WorldFileVersion() >= version; }
inline uint32_t ProcArgWordsForWorld() {
  if (!WorldAtLeast(qzver::kArgWords3)) return 2;
  if (!WorldAtLeast(qzver::kArgWords4)) return 3;
  return 4;
}
