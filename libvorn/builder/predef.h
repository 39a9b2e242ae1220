// The ids and texts of the predefined names (predef.def): the fixed head of every compiled world's
// string table. The compiler seeds its string table from kPredefinedNames; the interpreter and
// the built-in procs and vars of the server compare string ids against the kPredef constants.
#pragma once

#include <cstddef>
#include <cstdint>

// kPredefExit == 1, kPredefIcon == 43, kPredefGlideSize == 235 ...
enum PredefinedName : uint16_t {
#define PREDEF_NAME(id, name, text) kPredef##name = id,
#include "libvorn/builder/predef.def"
#undef PREDEF_NAME
};

inline constexpr uint16_t kPredefinedNameCount = 236;

// The texts in id order (index = string id).
inline constexpr const char* kPredefinedNames[] = {
#define PREDEF_NAME(id, name, text) text,
#include "libvorn/builder/predef.def"
#undef PREDEF_NAME
};

static_assert(sizeof(kPredefinedNames) / sizeof(kPredefinedNames[0]) == kPredefinedNameCount,
              "the predefined names are a fixed table of 236 texts");

namespace predef_internal {
// True when every row's id equals its place in the table.
constexpr bool IdsFollowRows() {
  constexpr uint16_t ids[] = {
#define PREDEF_NAME(id, name, text) id,
#include "libvorn/builder/predef.def"
#undef PREDEF_NAME
  };
  for (size_t i = 0; i < sizeof(ids) / sizeof(ids[0]); i++)
    if (ids[i] != i) return false;
  return true;
}
}  // namespace predef_internal

static_assert(predef_internal::IdsFollowRows(), "predef.def rows must be in id order without gaps");
