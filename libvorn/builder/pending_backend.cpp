// Provisional bodies of back-end services (see pending_backend.h). Until name resolution,
// constants and the compile-time settings land, nothing in the tree resolves: only type nodes
// that are marked resolved have a constant value, no var is found, a round changes nothing and the world keeps its defaults.
#include "libvorn/builder/pending_backend.h"

#include <cstdlib>

#include "libvorn/builder/ctables.h"
#include "libvorn/builder/instances.h"
#include "libvorn/builder/nodeflags.h"
#include "libvorn/builder/objtree.h"
#include "libvorn/builder/rscfiles.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/worldrsc.h"

// Resolved type nodes stand for their type; nothing else has a constant value yet.
Value ObjTreeNode::ConstantValue(ObjTreeNode* node) {
  if (!node || !IsDefined(node)) return kNullValue;
  switch (NodeKind(node)) {
    case kNodeObjType: return MakeValue(NodeId(node), kValObjType);
    case kNodeTurfType: return MakeValue(NodeId(node), kValTurfType);
    case kNodeAreaType: return MakeValue(NodeId(node), kValAreaType);
    case kNodeMobType: return MakeValue(NodeId(node), kValMobType);
    default: return kNullValue;
  }
}

int32_t FindVar(ObjTreeNode*, uint16_t, uint8_t* flags) {
  if (flags) *flags = 0;
  return -1;
}

int32_t ResolveVarPath(ObjTreeNode*, uint16_t) { return -1; }

bool VarConstantValue(int32_t, Value*) { return false; }

void MarkRoundChanged() {}

void ResetSubtreeState(ObjTreeNode* node) {
  if (!node) return;
  node->flags &= ~kBackEndFlagMask;
  for (uint16_t i = 0; i < node->ChildCount(); i++) ResetSubtreeState(node->Child(i));
}

void ResetCompileState() { ClearResourceDirs(); }

void SetExplicitParents(ObjTreeNode*) {}
void AddParentLink(ObjTreeNode*, ObjTreeNode*, uint16_t) {}

bool RunResolutionRound(ObjTreeNode*, bool* complete) {
  *complete = true;
  return false;
}

void CheckCrossReferences(ObjTreeNode*, bool*) {}
void InitCompileTimeVars() {}

bool ProjectCreatedBefore455() { return false; }

uint16_t LoadScripts() { return 0xFFFF; }
