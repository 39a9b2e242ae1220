// A setting is stored as a parsed assignment would be:
//   type -> "=" -> [ nameless (path of the variable's name), nameless (the value) ]
#include "libvorn/builder/builtintypes.h"

#include "libvorn/builder/objtree.h"
#include "libvorn/builder/symblocks.h"
#include "libvorn/builder/words.h"

BuiltinTypeNodes BuiltinTypes = {};

namespace {

// Makes type -> "=" -> [var, value] with the variable's path set; answers the value node, or
// null when the tree refused a node (the error has been reported).
ObjTreeNode* AddSetting(ObjTreeNode* type, const char* variable) {
  ObjTreeNode* assign = ObjTreeNode::AddNewChild(type, qzw::kAssign);
  if (!assign) return nullptr;
  ObjTreeNode* var = ObjTreeNode::AddNewChild(assign);
  ObjTreeNode* value = ObjTreeNode::AddNewChild(assign);
  if (!var || !value) return nullptr;
  ObjTreeNode::SetPathValue(var, ParsePathText(variable));
  return value;
}

}  // namespace

uint16_t AddParentTypeSetting(ObjTreeNode* type, const char* parentPath) {
  ObjTreeNode* value = AddSetting(type, "parent_type");
  uint16_t id = ParsePathText(parentPath);
  if (value) ObjTreeNode::SetPathValue(value, id);
  return id;
}

void AddInterfaceSetting(ObjTreeNode* type, uint16_t number) {
  ObjTreeNode* value = AddSetting(type, "_qz_interface");
  if (value) ObjTreeNode::SetNumber(value, static_cast<float>(number));
}

ObjTreeNode* BuildBuiltinTypes() {
  ObjTreeNode* root = &ObjTreeRoot;
  BuiltinTypeNodes& t = BuiltinTypes;
  t.world = EnsureChild(root, qzw::kWorld);
  t.datum = EnsureChild(root, qzw::kDatum);
  t.atom = EnsureChild(root, qzw::kAtom);
  if (t.atom) AddParentTypeSetting(t.atom, "/datum");
  t.movable = t.atom ? EnsureChild(t.atom, qzw::kMovable) : nullptr;
  t.mob = EnsureChild(root, qzw::kMob);
  if (t.mob) AddParentTypeSetting(t.mob, "/atom/movable");
  t.obj = EnsureChild(root, qzw::kObj);
  if (t.obj) AddParentTypeSetting(t.obj, "/atom/movable");
  t.image = EnsureChild(root, qzw::kImage);
  if (t.image) {
    AddParentTypeSetting(t.image, "/datum");
    AddInterfaceSetting(t.image, 65);
  }
  t.turf = EnsureChild(root, qzw::kTurf);
  if (t.turf) AddParentTypeSetting(t.turf, "/atom");
  t.area = EnsureChild(root, qzw::kArea);
  if (t.area) AddParentTypeSetting(t.area, "/atom");
  t.client = EnsureChild(root, qzw::kClient);
  t.savefile = EnsureChild(root, qzw::kSavefile);
  t.list = EnsureChild(root, qzw::kList);
  return t.list;
}

void ResetBuiltinTypeNodes() { BuiltinTypes = BuiltinTypeNodes{}; }
