// The tree cursor and the main map-instance queries of the builder.
#include "libvorn/builder/instances.h"

#include <cmath>
#include <cstdlib>

#include "libvorn/builder/builtintypes.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/objtree.h"
#include "libvorn/builder/resolve.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/utils/streditor.h"

namespace {

// Keeps one process-wide position in the object tree and answers questions about the node there,
// then answers questions about compiled map instances by their ids. The cursor calls share
// g_cursor: while it is null they answer false, 0 or null, and TreeRoot or TreeSetPosition gives
// it a node again. The instance queries don't use the cursor; they read the compiled tables, going
// from a population to its value, its settings and its type record. BakeTurfInstance builds on
// those queries and adds new entries to the tables instead of editing the ones it reads.
ObjTreeNode* g_cursor = nullptr;
BuilderNodeInfo g_info = {};

// The one buffer behind TreeNodeValue, made on first use. Each call empties and refills it, so a
// caller must copy the text before asking for another node's value.
StringEditor& ValueText() {
  static StringEditor text;
  return text;
}

// node is base or lies below it through its parent types.
bool DerivesFrom(ObjTreeNode* node, ObjTreeNode* base) {
  // The depth limit ends a longer cycle of parent types; a type that is its own parent is caught
  // by the break. A null base matches nothing, as node is never null inside the loop.
  for (int depth = 0; node && depth < 256; depth++) {
    if (node == base) return true;
    ObjTreeNode* parent = ObjTreeNode::GetParentType(node);
    if (parent == node) break;
    node = parent;
  }
  return false;
}

uint8_t NodeKindOf(const ObjTreeNode* node) {
  return static_cast<uint8_t>((node->flags & kNodeKindMask) >> kNodeKindShift);
}

}  // namespace

void ResetTreeCursor() { g_cursor = nullptr; }

// ---- Tree cursor ----

bool VornBuilder::TreeRoot() {
  g_cursor = &ObjTreeRoot;
  return true;
}

bool VornBuilder::TreeSelectChild(uint16_t index) {
  // A refused index leaves the cursor where it was, so a caller can go on from the same node.
  if (!g_cursor || index >= g_cursor->ChildCount()) return false;
  g_cursor = g_cursor->Child(index);
  return true;
}

bool VornBuilder::TreeSelectParent() {
  if (!g_cursor) return false;
  g_cursor = g_cursor->parent;
  return true;
}

uint16_t VornBuilder::TreeChildCount() { return g_cursor ? g_cursor->ChildCount() : 0; }

const char* VornBuilder::TreeNodeName() {
  return g_cursor && GlobalLexer ? GlobalLexer->GetWord(g_cursor->word) : nullptr;
}

const char* VornBuilder::TreeNodeValue() {
  if (!g_cursor) return nullptr;
  StringEditor& text = ValueText();
  text.Empty();
  switch (g_cursor->value_kind) {
    case kValueNumber:
      text.Format("%g", static_cast<double>(g_cursor->value.number));
      break;
    case kValueText:
      text.Append("\"");
      // The quotes are added even when the text is null, so an empty text answers two quote
      // characters and not null. Only a node that adds nothing, such as one of another value kind
      // or a path without text, gives the null below.
      text.AppendQZEscaped(g_cursor->value.text ? g_cursor->value.text : "");
      text.Append("\"");
      break;
    case kValueFile:
      text.Append("'");
      text.AppendQZEscaped(g_cursor->value.text ? g_cursor->value.text : "");
      text.Append("'");
      break;
    case kValuePath:
      if (const char* p = PathTextById(g_cursor->value_path_id)) text.Append(p);
      break;
    default:
      break;
  }
  if (text.length == 0) return nullptr;
  return text.Terminate();
}

uint16_t VornBuilder::TreeNodeValuePath() {
  return g_cursor && g_cursor->value_kind == kValuePath ? g_cursor->value_path_id : 0;
}

const BuilderNodeInfo* VornBuilder::TreeNodeInfo() {
  if (!g_cursor) return nullptr;
  g_info.line = g_cursor->line;
  g_info.file = g_cursor->file_id != 0xFFFF && GlobalLexer
                    ? GlobalLexer->GetFileNameById(g_cursor->file_id)
                    : nullptr;
  uint16_t flags = g_cursor->ChildCount() ? kNodeInfoHasChildren : 0;
  switch (NodeKindOf(g_cursor)) {
    case kNodeObjType:
      flags |= kNodeInfoType;
      // The node kind alone doesn't make an obj or turf placeable; it must also derive from the
      // built-in type. Mobs and areas below are placeable by kind. An obj type with children that
      // derives from the built-in obj gets 0x1 + 0x80 + 0x8 + 0x40 = 0xC9.
      if (DerivesFrom(g_cursor, BuiltinTypes.obj)) flags |= kNodeInfoObj | kNodeInfoPlaceable;
      break;
    case kNodeTurfType:
      flags |= kNodeInfoType;
      if (DerivesFrom(g_cursor, BuiltinTypes.turf)) flags |= kNodeInfoTurf | kNodeInfoPlaceable;
      break;
    case kNodeMobType:
      flags |= kNodeInfoType | kNodeInfoPlaceable | kNodeInfoMob;
      break;
    case kNodeAreaType:
      flags |= kNodeInfoType | kNodeInfoPlaceable | kNodeInfoArea;
      break;
    case kNodeProc:
      flags |= kNodeInfoProc;
      break;
    case kNodeVarDefinition:
      flags |= kNodeInfoVar;
      break;
    case kNodeDatumType:
    case kNodeSavefileType:
    case kNodeClientType:
    case kNodeListType:
      flags |= kNodeInfoType;
      break;
    case kNodeMapExpected:
      flags |= kNodeInfoMapKind;
      break;
    default:
      break;
  }
  g_info.flags = flags;
  return &g_info;
}

uint16_t VornBuilder::TreeGetPosition() { return g_cursor ? ObjTreeNode::PathId(g_cursor) : 0; }

bool VornBuilder::TreeSetPosition(uint16_t pathId) {
  ObjTreeNode* node = LookupPathById(&ObjTreeRoot, pathId);
  if (!node) return false;
  g_cursor = node;
  return true;
}

const char* VornBuilder::TreeNodePath() {
  return g_cursor ? ObjTreeNode::PathText(g_cursor) : nullptr;
}

uint16_t VornBuilder::TreeRootPosition() { return ObjTreeNode::PathId(&ObjTreeRoot); }

const char* VornBuilder::TreeRootName() { return "/"; }

void VornBuilder::ResetTree() { ResetSubtreeState(&ObjTreeRoot); }

// ---- Instance queries ----

const MapPop* InstanceOf(uint16_t id) { return GetCompiledMapPop(id); }

uint8_t GetInstanceKindOf(uint16_t id) {
  const MapPop* p = InstanceOf(id);
  return p ? p->value.type : 0;
}

const ObjectTypeRecord* InstanceTypeRecord(const MapPop* mpop) {
  if (!mpop) return nullptr;
  uint16_t id = static_cast<uint16_t>(mpop->value.data);
  switch (mpop->value.type) {
    case kValObjType:
    case kValTurfType:
    case kValAreaType:
      return GetCompiledObjectType(id);
    case kValMobType:
      // A mob value's id counts in the mob table, not in the object-type table, so it takes this
      // extra step. Using it directly would fetch an unrelated type's record.
      if (const MobTypeRecord* mob = GetCompiledMobType(id))
        return GetCompiledObjectType(mob->objectType);
      return nullptr;
    default:
      return nullptr;
  }
}

const MapPopEntry* InstanceSetting(const MapPop* mpop, uint16_t name) {
  if (!mpop) return nullptr;
  for (uint16_t i = 0; i < mpop->count; i++)
    if (mpop->entries[i].varName == name) return &mpop->entries[i];
  return nullptr;
}

const char* TypePathText(uint8_t kind, uint16_t typeId) {
  const ObjectTypeRecord* r = nullptr;
  if (kind == kValMobType) {
    const MobTypeRecord* mob = GetCompiledMobType(typeId);
    r = mob ? GetCompiledObjectType(mob->objectType) : nullptr;
  } else if (kind == kValObjType || kind == kValTurfType || kind == kValAreaType) {
    r = GetCompiledObjectType(typeId);
  }
  if (!r) return nullptr;
  const StringRecord* s = GetCompiledString(r->path);
  return s ? s->text : nullptr;
}

Value VornBuilder::GetInstanceValue(uint16_t id) {
  const MapPop* p = InstanceOf(id);
  return p ? p->value : kNullValue;
}

uint8_t VornBuilder::GetInstanceKind(uint16_t id) { return GetInstanceKindOf(id); }

uint16_t VornBuilder::GetTypeInstance(uint16_t pathId) {
  ObjTreeNode* node = LookupPathById(&ObjTreeRoot, pathId);
  if (!node) return kNoTableId;
  Value v = ObjTreeNode::ConstantValue(node);
  if (IsNullValue(v)) return kNoTableId;
  // A search key on the stack: the type's own constant value in a freshly initialised population,
  // with no settings added.
  MapPop plain;
  InitMapPop(&plain);
  plain.value = v;
  return FindMapPop(&plain);
}

// An instance without settings is its own plain instance. Otherwise the table is scanned for the
// first population with an equal value and no settings; none is made when there is none, and
// kNoTableId is answered.
uint16_t VornBuilder::GetPlainInstance(uint16_t id) {
  const MapPop* p = InstanceOf(id);
  if (!p) return kNoTableId;
  if (p->count == 0) return id;
  uint32_t n = CompiledMapPopCount();
  for (uint32_t i = 0; i < n; i++) {
    const MapPop* q = GetCompiledMapPop(static_cast<uint16_t>(i));
    if (q && q->count == 0 && ValuesEqual(q->value, p->value)) return static_cast<uint16_t>(i);
  }
  return kNoTableId;
}

const char* VornBuilder::GetTypePathText(uint8_t kind, uint16_t typeId) {
  return TypePathText(kind, typeId);
}

uint16_t VornBuilder::GetInstanceIcon(uint16_t id) {
  const MapPop* p = InstanceOf(id);
  if (!p) return 0;
  if (p->value.type == kValResource) return static_cast<uint16_t>(p->value.data);
  // An icon setting that is no resource answers kNoTableId and does not fall back to the type's
  // icon. That differs from the 0 answered for an unknown id or an instance without a type record.
  if (const MapPopEntry* e = InstanceSetting(p, kPredefIcon))
    return e->value.type == kValResource ? static_cast<uint16_t>(e->value.data) : kNoTableId;
  const ObjectTypeRecord* r = InstanceTypeRecord(p);
  return r ? r->icon : 0;
}

// Starts from a copy of the type's record, or an initialised one when there is no type, lays the
// visual settings over it and interns the result as an object type. A copy of the population then
// gets that type as its turf value. Whenever there is nothing to bake or a step fails, the id
// passed in comes back, so the answer can always replace it.
uint16_t VornBuilder::BakeTurfInstance(uint16_t id) {
  const MapPop* p = InstanceOf(id);
  if (!p || p->count == 0) return id;
  const ObjectTypeRecord* type = InstanceTypeRecord(p);
  ObjectTypeRecord baked;
  if (type)
    baked = *type;
  else
    InitObjectTypeRecord(&baked);
  // The setting comes first, then the population's own resource, then the icon copied from the
  // type.
  if (const MapPopEntry* e = InstanceSetting(p, kPredefIcon))
    baked.icon = e->value.type == kValResource ? static_cast<uint16_t>(e->value.data) : kNoTableId;
  else if (p->value.type == kValResource)
    baked.icon = static_cast<uint16_t>(p->value.data);
  else if (!type)
    baked.icon = 0;
  if (const MapPopEntry* e = InstanceSetting(p, kPredefIconState))
    baked.icon_state = e->value.type == kValText ? static_cast<uint16_t>(e->value.data) : kNoTableId;
  if (const MapPopEntry* e = InstanceSetting(p, kPredefDir)) {
    float f = ValueNumber(e->value.type, e->value.data);
    // Limits the number to what a byte holds before the cast, since converting a float out of
    // range is undefined: 300 becomes 255, -1 and NaN become 0, and 4.7 is cut to 4.
    baked.dir = static_cast<uint8_t>(f >= 255 ? 255 : f <= 0 || std::isnan(f) ? 0 : f);
  } else if (!type) {
    baked.dir = 2;
  }
  if (const MapPopEntry* e = InstanceSetting(p, kPredefLayer))
    baked.layer = ValueNumber(e->value.type, e->value.data);
  else if (!type)
    baked.layer = 0;
  if (const MapPopEntry* e = InstanceSetting(p, kPredefText))
    baked.text = e->value.type == kValText ? static_cast<uint16_t>(e->value.data) : kNoTableId;
  baked.flags |= 0x10000;
  uint16_t bakedId = InternObjectType(&baked);
  if (bakedId == kNoTableId) return id;
  // Baking gave back the type the instance already has, so no copy is needed. The kind is compared
  // too, because a resource's data counts in another table and could equal bakedId by chance.
  if (p->value.type == kValTurfType && bakedId == static_cast<uint16_t>(p->value.data)) return id;
  // The population in the table stays as it is, since other uses of its id rely on it; only the
  // copy gets the new value.
  MapPop* copy = CopyMapPop(p);
  if (!copy) return id;
  copy->value = MakeValue(bakedId, kValTurfType);
  // The copy keeps the init proc that the world writer gave the original, so the settings that
  // are not baked still apply at run time.
  uint16_t result = InternMapPop(copy);
  FreeMapPop(copy);
  // FreeMapPop is given the copy first, and the block itself is released separately, so the order
  // can't be swapped.
  free(copy);
  return result == kNoTableId ? id : result;
}

// An id without a population is ignored.
void SetInstanceInitProc(uint16_t id, uint16_t procId) {
  // The init proc takes no part in interning, so changing it keeps the table's index valid.
  if (const MapPop* p = GetCompiledMapPop(id)) const_cast<MapPop*>(p)->initProc = procId;
}
