// Provisional bodies of savefile services that the world's shutdown, its reference scan and the
// server already call, and of the text export and the recovery that the node store's read calls.
// Until the savefile table exists there is nothing to free, visit, flush or count, and no id
// names a file; until the text form exists no lost node can be exported (so it stays in its
// file), and a damaged file is not rebuilt (it stays read-only). The savefile unit deletes each
// body here when it defines the function (the file goes with the last of them).
#include "libvorn/server/savefile/filenode.h"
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

bool ExportNodeText(SavefileData* sd, FileNode* node, int depth, FILE* out) {
  (void)sd, (void)node, (void)depth, (void)out;
  return false;
}

bool RecoverSavefile(SavefileData* sd) {
  (void)sd;
  return false;
}
