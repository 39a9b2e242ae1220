/*
 * Holds the compile-time world state, given the same start values at load and at each reset;
 * between resets the compatibility versions only rise.
 */
#include "libvorn/builder/compilestate.h"

#include "libvorn/builder/worldflags.h"

CompileWorldState CompileWorld = {kCompiledWorldVersion, {kCompatibilityStart, kCompatibilityStart},
                                  0, 0, 0, 0, 0, 0, 0xFFFF, 0, false};

void ResetCompileWorldState() {
  CompileWorld = CompileWorldState{kCompiledWorldVersion, {kCompatibilityStart, kCompatibilityStart},
                                   0, 0, 0, 0, 0, 0, 0xFFFF, 0, false};
  WorldFlags = kWorldFlagsAtCompileStart;
}

void RaiseCompatibility(uint32_t version, bool both) {
  // From 468, raising to 470 and then to 469 leaves 470.
  if (CompileWorld.compatibility[0] < version) CompileWorld.compatibility[0] = version;
  if (both && CompileWorld.compatibility[1] < version) CompileWorld.compatibility[1] = version;
}
