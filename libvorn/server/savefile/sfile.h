// The table of savefiles behind the ids of world code's savefile values: what the interpreter,
// the world's reference scan, world shutdown and the server's file sending call. Ids run from 0
// to 0xfffe; 0xffff is never handed out.
#pragma once

#include <cstdint>

// Frees every savefile and the table (world shutdown).
void FreeAllSavefiles();
// For each savefile from the highest id down: the process-wide value visitor of the reference
// scan on every value the savefile holds, and once per shared open file the string visitor on
// the file's name and node names.
void VisitSavefileReferences();
// Writes the node buffer and the file of one open savefile; 0xffff does it for every open
// savefile, from the highest id down.
void FlushSavefile(uint32_t id);
// The string id of the savefile's file name; 0xffff when it is closed.
uint16_t GetSavefileName(uint32_t id);
// One reference more or less on a savefile id; at the last reference, while the world runs, the
// savefile is freed.
void IncRefCount(uint32_t savefileId);
void DecRefCount(uint32_t savefileId);
