// Provisional bodies of back-end services (see pending_backend.h). Until the back end lands there
// are no compiled tables, project file list or symbol lists, so each body has nothing to act on.
#include "libvorn/builder/pending_backend.h"

void InitCompilerState() {}
void FreeCompilerState() {}
void AddProjectFile(const char*) {}
void AddSym(ObjTreeNode*, uint16_t) {}
