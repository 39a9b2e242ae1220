// Provisional bodies of the text export and the recovery that the node store's read calls: until
// the text form exists no lost node can be exported (so it stays in its file), and a damaged file
// is not rebuilt (it stays read-only). The savefile unit deletes each body here when it defines
// the function (the file goes with the last of them).
#include "libvorn/server/savefile/filenode.h"

bool ExportNodeText(SavefileData* sd, FileNode* node, int depth, FILE* out) {
  (void)sd, (void)node, (void)depth, (void)out;
  return false;
}

bool RecoverSavefile(SavefileData* sd) {
  (void)sd;
  return false;
}
