// The public-symbol file (".sym" beside the compiled world): the ids of the types and procs a
// world marks public, pinned from one build to the next so that other worlds and saved data that
// refer to them by id stay valid. Read before the resolution rounds, rewritten after a build that
// found new public symbols. Plain text in the source syntax:
//   //public objs            (then mobs, turfs, areas, procs, user defined types)
//   {
//   /obj/door 3              one "path id" line per symbol, ascending ids
//   }
#pragma once

#include <cstdint>

struct ObjTreeNode;

// Empties the six symbol lists and, when the file can be opened, prints "reading %s\n" and reads
// its six blocks, pinning the id of every entry whose node is not yet defined.
void ReadSymbolFile(const char* path);
// One entry read from the file, for the kind of the block being read.
void AddSym(ObjTreeNode* node, uint16_t id);
// Takes slot id in the compiled table of the kind (3, 5, 12, 19 objects, 8 procs, 10 mobs). False
// for id 0xFFFF and for a slot already filled or reserved, which pins nothing.
bool ReserveId(uint16_t id, uint8_t kind);
// A node found public during the build.
void RegisterPublicSymbol(uint8_t kind, ObjTreeNode* node, uint16_t id);
// Warns about every listed symbol not registered in this build, then rewrites the file when the
// build found new symbols (atomically: a failure prints "cannot write to %s\n" and keeps the old
// file).
void WriteSymbolFile(const char* path);
// New symbols since the file was read.
uint32_t NewSymbolCount();
// Frees the lists (tests and the builder's teardown).
void ClearSymbolLists();
