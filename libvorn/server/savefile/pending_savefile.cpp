// Provisional bodies of savefile services that the world's shutdown, its reference scan and the
// server already call. Until savefiles exist the table is empty, so there is nothing to free,
// visit, flush or count, and no id names a file. The savefile unit deletes each body here when
// it defines the function (the file goes with the last of them).
#include "libvorn/server/savefile/sfile.h"

void FreeAllSavefiles() {}

void VisitSavefileReferences() {}

void FlushSavefile(uint32_t id) { (void)id; }

uint16_t GetSavefileName(uint32_t id) {
  (void)id;
  return 0xFFFF;
}

void IncRefCount(uint32_t savefileId) { (void)savefileId; }

void DecRefCount(uint32_t savefileId) { (void)savefileId; }
