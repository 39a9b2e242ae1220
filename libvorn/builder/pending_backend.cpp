// Provisional bodies of back-end services (see pending_backend.h). Until the back end lands there
// is neither a project file list nor symbol lists, so each body has nothing to act on.
#include "libvorn/builder/pending_backend.h"

void AddProjectFile(const char*) {}
void AddSym(ObjTreeNode*, uint16_t) {}
