// The steps a compile takes between parsing and code, for tests and fuzz entry points that parse
// a source themselves: built-in strings and types, parent links, the resolution rounds, parents
// of the object types, the compile-time settings and the world's initialisation code. Header only, so fuzz entry points that link
// just the library can use it too.
#pragma once

#include <cstdint>

#include "libvorn/builder/builtintypes.h"
#include "libvorn/builder/compilepass.h"
#include "libvorn/builder/compilediag.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/objtree.h"
#include "libvorn/builder/resolve.h"

namespace vorntest {

// Resolves the tree parsed so far from a fresh compile state; answers the number of changing
// rounds.
inline uint32_t ResolveParsedTree() {
  OpenWorldInitCode();
  ResetCompileState();
  CreateWorldResources();
  SeedBuiltinStrings();
  ResetCompileErrorCount();
  BuildBuiltinTypes();
  SetExplicitParents(&ObjTreeRoot);
  AddImplicitParents(&ObjTreeRoot);
  uint32_t rounds = RunResolutionRounds(&ObjTreeRoot);
  ResolveObjectTypeParents();
  InitCompileTimeVars();
  FinishWorldInitCode();
  return rounds;
}

}  // namespace vorntest
