// The language's built-in types in the object tree (/world, /datum, /atom, /atom/movable, /mob,
// /obj, /image, /turf, /area, /client, /savefile, /list), so that user definitions attach below
// them and each type whose parent type is not its tree parent carries a parent_type setting.
// The back end builds them once per compile and reads the node pointers kept here.
#pragma once

#include <cstdint>

struct ObjTreeNode;

// The twelve built-in type nodes, set by BuildBuiltinTypes; valid until the tree is next reset.
struct BuiltinTypeNodes {
  ObjTreeNode* world;
  ObjTreeNode* datum;
  ObjTreeNode* atom;
  ObjTreeNode* movable;
  ObjTreeNode* mob;
  ObjTreeNode* obj;
  ObjTreeNode* image;
  ObjTreeNode* turf;
  ObjTreeNode* area;
  ObjTreeNode* client;
  ObjTreeNode* savefile;
  ObjTreeNode* list;
};
extern BuiltinTypeNodes BuiltinTypes;

// Finds or makes the built-in types in their fixed order (below the root, /atom/movable below
// /atom) and adds their settings; answers the /list node. A type that already existed keeps its
// children and gets one more "=" setting on every run.
ObjTreeNode* BuildBuiltinTypes();
// Adds "=" [var path parent_type, value path parentPath] to the type node; answers the parent
// path's id.
uint16_t AddParentTypeSetting(ObjTreeNode* type, const char* parentPath);
// Adds "=" [var path _qz_interface, value number] to the type node.
void AddInterfaceSetting(ObjTreeNode* type, uint16_t number);
// Forgets the node pointers (for tests and a reset tree).
void ResetBuiltinTypeNodes();
