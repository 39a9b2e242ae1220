/*
 * Answers reads of a thing's vars by name and lists the names it has. A read tries the values
 * assigned on the instance first, then the declaration of its type or nearest ancestor, found
 * through a per-type index sorted by name that is built on first use. What is found in neither
 * place gives null, and from some of the entry points also a runtime error. Name listing is
 * separate: it gathers declared names from the type chain and adds the built-in names of the
 * value's kind, whose number depends on the world file's version.
 */
#include "libvorn/server/world/instancevars.h"

#include <algorithm>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/link.h"
#include "libvorn/server/world/queries.h"
#include "libvorn/server/world/sessioncalls.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/wtables.h"

namespace {

// ---- the built-in names of each kind, as predefined ids ----

constexpr bool SameText(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// ids is ordered so that the first k names are what a world of some version has. A new name
// therefore goes at the end with a row of its own; put in the middle, it would push another name
// out of the older worlds' lists.
struct NameGroup {
  const uint16_t* ids;
  uint32_t size;
  // {version, k}: the first row at or below the world's version gives k; the last row is the
  // fallback (version 0).
  struct Row {
    uint32_t version, k;
  } rows[5];
};

#define P(name) kPredef##name
constexpr uint16_t kAtomNames[] = {P(Type), P(ParentType), P(Tag), P(Name), P(Desc), P(Suffix), P(Text), P(Icon),
                                   P(IconState), P(Overlays), P(Underlays), P(Dir), P(Visibility), P(Luminosity),
                                   P(Opacity), P(Density), P(Layer), P(Gender), P(MouseOverPointer),
                                   P(MouseDragPointer), P(MouseDropPointer), P(MouseDropZone), P(Verbs), P(Vars),
                                   P(Contents), P(Invisibility), P(InfraLuminosity), P(PixelX), P(PixelY),
                                   P(MouseOpacity), P(PixelZ), P(Override)};
constexpr uint16_t kTurfNames[] = {P(Loc), P(X), P(Y), P(Z)};
constexpr uint16_t kObjNames[] = {P(AnimateMovement), P(Loc), P(X), P(Y), P(Z), P(ScreenLoc), P(PixelStepSize),
                                  P(Bounds), P(Locs), P(StepX), P(StepY), P(StepSize), P(BoundX), P(BoundY),
                                  P(BoundWidth), P(BoundHeight), P(GlideSize)};
constexpr uint16_t kMobNames[] = {P(Loc), P(X), P(Y), P(Z), P(Sight), P(Client), P(Group), P(Ckey), P(Key),
                                  P(SeeInDark), P(SeeInvisible), P(SeeInfrared), P(PixelStepSize),
                                  P(AnimateMovement), P(ScreenLoc), P(Bounds), P(Locs), P(StepX), P(StepY),
                                  P(StepSize), P(BoundX), P(BoundY), P(BoundWidth), P(BoundHeight), P(GlideSize)};
constexpr uint16_t kImageNames[] = {P(AnimateMovement), P(Loc), P(X), P(Y), P(Z), P(ScreenLoc), P(PixelStepSize),
                                    P(GlideSize)};
constexpr uint16_t kClientNames[] = {P(Mob), P(Eye), P(LazyEye), P(PreloadRsc), P(CommandText), P(CommandPrompt),
                                     P(Authenticate), P(MousePointerIcon), P(Screen), P(View), P(Images),
                                     P(Perspective), P(VirtualEye), P(EdgeLimit), P(PixelX), P(PixelY),
                                     P(ControlFreak), P(PixelZ), P(Address), P(QorvaVersion), P(Cgi), P(Ckey),
                                     P(ComputerId), P(Dir), P(Gender), P(Inactivity), P(Key), P(PixelStepSize),
                                     P(Script), P(ShowMap), P(ShowPopupMenus), P(ShowVerbPanel), P(Statobj),
                                     P(Statpanel), P(Verbs), P(Connection), P(GlideSize)};
constexpr uint16_t kExtraNames[] = {P(Tag), P(Type), P(ParentType), P(Vars)};
constexpr uint16_t kListNames[] = {P(Len)};
constexpr uint16_t kSavefileNames[] = {P(Cd), P(Name), P(Eof), P(Dir)};
#undef P

// The texts the world's vars lists show, in order; each table above must name exactly these.
constexpr const char* kAtomTexts[] = {"type", "parent_type", "tag", "name", "desc", "suffix", "text", "icon",
                                      "icon_state", "overlays", "underlays", "dir", "visibility", "luminosity",
                                      "opacity", "density", "layer", "gender", "mouse_over_pointer",
                                      "mouse_drag_pointer", "mouse_drop_pointer", "mouse_drop_zone", "verbs", "vars",
                                      "contents", "invisibility", "infra_luminosity", "pixel_x", "pixel_y",
                                      "mouse_opacity", "pixel_z", "override"};
constexpr const char* kMobTexts[] = {"loc", "x", "y", "z", "sight", "client", "group", "ckey", "key", "see_in_dark",
                                     "see_invisible", "see_infrared", "pixel_step_size", "animate_movement",
                                     "screen_loc", "bounds", "locs", "step_x", "step_y", "step_size", "bound_x",
                                     "bound_y", "bound_width", "bound_height", "glide_size"};
constexpr const char* kObjTexts[] = {"animate_movement", "loc", "x", "y", "z", "screen_loc", "pixel_step_size",
                                     "bounds", "locs", "step_x", "step_y", "step_size", "bound_x", "bound_y",
                                     "bound_width", "bound_height", "glide_size"};
constexpr const char* kClientTexts[] = {"mob", "eye", "lazy_eye", "preload_rsc", "command_text", "command_prompt",
                                        "authenticate", "mouse_pointer_icon", "screen", "view", "images",
                                        "perspective", "virtual_eye", "edge_limit", "pixel_x", "pixel_y",
                                        "control_freak", "pixel_z", "address", "qorva_version", "CGI", "ckey",
                                        "computer_id", "dir", "gender", "inactivity", "key", "pixel_step_size",
                                        "script", "show_map", "show_popup_menus", "show_verb_panel", "statobj",
                                        "statpanel", "verbs", "connection", "glide_size"};

// Compares a table with its texts at compile time. The length and the id range are tested before
// the text, so an id beyond the predefined names gives false rather than a read past the table.
template <size_t N, size_t M>
constexpr bool TableNames(const uint16_t (&ids)[N], const char* const (&texts)[M]) {
  if (N != M) return false;
  for (size_t i = 0; i < N; ++i)
    if (ids[i] >= kPredefinedNameCount || !SameText(kPredefinedNames[ids[i]], texts[i])) return false;
  return true;
}
static_assert(TableNames(kAtomNames, kAtomTexts), "atom var names follow the predefined names");
static_assert(TableNames(kMobNames, kMobTexts), "mob var names follow the predefined names");
static_assert(TableNames(kObjNames, kObjTexts), "obj var names follow the predefined names");
static_assert(TableNames(kClientNames, kClientTexts), "client var names follow the predefined names");

// Rows left out become {0, 0}. AppendGroup does not reach them, because the rows given below end
// with version 0, which matches every world.
template <size_t N>
constexpr NameGroup Group(const uint16_t (&ids)[N], NameGroup::Row r0, NameGroup::Row r1 = {0, 0},
                          NameGroup::Row r2 = {0, 0}, NameGroup::Row r3 = {0, 0}, NameGroup::Row r4 = {0, 0}) {
  return NameGroup{ids, (uint32_t)N, {r0, r1, r2, r3, r4}};
}

// Version 400 skips the rows 482 and 455 and takes 318, so k is 30 and the list ends at
// mouse_opacity; version 300 falls to the last row and ends at contents.
const NameGroup kAtomGroup = Group(kAtomNames, {482, 32}, {455, 31}, {318, 30}, {311, 27}, {0, 25});
const NameGroup kTurfGroup = Group(kTurfNames, {0, 4});
const NameGroup kObjGroup = Group(kObjNames, {490, 17}, {318, 7}, {0, 6});
const NameGroup kMobGroup = Group(kMobNames, {490, 25}, {448, 15}, {318, 13}, {311, 12}, {0, 9});
const NameGroup kImageGroup = Group(kImageNames, {490, 8}, {318, 7}, {0, 6});
const NameGroup kClientGroup = Group(kClientNames, {490, 37}, {467, 36}, {0, 18});
const NameGroup kExtraGroup = Group(kExtraNames, {0, 4});
const NameGroup kListGroup = Group(kListNames, {0, 1});
const NameGroup kSavefileGroup = Group(kSavefileNames, {0, 4});

void AppendGroup(std::vector<uint32_t>& out, const NameGroup& g) {
  uint32_t version = WorldFileVersion(), k = 0;
  for (const NameGroup::Row& r : g.rows)
    if (r.version <= version) {
      k = r.k;
      break;
    }
  for (uint32_t i = 0; i < k && i < g.size; ++i) out.push_back(g.ids[i]);
}

// The declared vars of each object type and its ancestors by name, made on a type's first
// lookup: a member read or write finds its declaration in one search instead of scanning every
// var list up the chain. A type's index is made again when its var list or parent changed, the
// whole when the type or var-value table did (tests build their types as they go).
struct TypeVarIndex {
  std::vector<DeclaredVarEntry> entries;   // by name; for each name the first pair up the chain
  uint16_t vars = 0xFFFF;
  uint16_t parent = 0xFFFF;
  bool built = false;
};
struct DeclaredVarIndex {
  std::vector<TypeVarIndex> types;
  const ObjectTypeRecord* typeTable = nullptr;
  size_t varValueCount = 0;
};
// Made on the first call and never destroyed, so a lookup late in shutdown still finds it;
// FreeDeclaredVarIndex empties it.
DeclaredVarIndex& DeclaredVars() {
  static DeclaredVarIndex* index = new DeclaredVarIndex;
  return *index;
}

void BuildTypeVarIndex(TypeVarIndex& index, uint32_t type) {
  const auto& vv = World().varValues;
  const auto& types = World().objectTypes;
  index.entries.clear();
  index.vars = types[type].vars;
  index.parent = types[type].parent;
  index.built = true;
  // Up the parent links, one step per type at most: a link back into the chain only revisits
  // types already searched, so this finds what a walk of the chain finds.
  uint32_t t = type;
  for (size_t steps = 0; t < types.size() && steps < types.size(); t = types[t].parent, ++steps) {
    IdArrayRecord* vars = GetIdArray(types[t].vars);
    // The list holds pairs, a var value id and a flag word whose bit 0 marks a global; i + 1 <
    // count leaves out an unpaired last element, and ids outside the value table are skipped.
    for (uint32_t i = 0; vars && vars->elements && i + 1 < vars->count; i += 2)
      if (vars->elements[i] < vv.size())
        index.entries.push_back(DeclaredVarEntry{vv[vars->elements[i]].name, (uint16_t)vars->elements[i],
                                                 (vars->elements[i + 1] & 1) != 0});
  }
  // The first pair of each name stays: a stable sort keeps the chain's order among equal names.
  std::stable_sort(index.entries.begin(), index.entries.end(),
                   [](const DeclaredVarEntry& a, const DeclaredVarEntry& b) { return a.name < b.name; });
  // With a name declared by the type and by its parent, the type's pair was pushed first and stays
  // first after the sort; the parent's is the one erased, so the nearer declaration wins.
  index.entries.erase(std::unique(index.entries.begin(), index.entries.end(),
                                  [](const DeclaredVarEntry& a, const DeclaredVarEntry& b) { return a.name == b.name; }),
                      index.entries.end());
}

// The value a declared var reads as: a global's live value, else the declared one.
Value DeclaredValue(const DeclaredVarEntry& e) {
  if (e.global && e.var < WorldGlobals.size()) return WorldGlobals[e.var];
  // e.var needs no test: the build took only ids inside the value table, and FindDeclaredVar
  // starts over when that table's size changes.
  return World().varValues[e.var].value;
}

// The declared var named name of the type v's type path names.
bool DeclaredVar(const Value& v, uint32_t name, Value* out) {
  Value type = TypePathOfValue(v);
  if (type.type != kValObjType) return false;
  const DeclaredVarEntry* e = FindDeclaredVar(TypeIdOfData(type.data), name);
  if (!e) return false;
  *out = DeclaredValue(*e);
  return true;
}


}  // namespace

// Gives the address of the chain's head, so that a caller can put a new node in front or change
// the first one. create matters to turfs alone, as the other kinds keep the head in their record.
// Null comes back for a dead id, a kind without vars, or a turf for which TurfVarsOf gives none.
VarNode** InstanceVarChain(const Value& v, bool create) {
  switch (v.type) {
    case kValTurf: return TurfVarsOf(v.data, create);
    case kValObj: if (ObjRecord* o = GetObj(v.data)) return &o->vars; break;
    case kValMob: if (MobRecord* m = GetMob(v.data)) return &m->vars; break;
    case kValArea: if (AreaRecord* a = GetArea(v.data)) return &a->vars; break;
    case kValImage: if (ImageRecord* i = GetImage(v.data)) return &i->vars; break;
    case kValDatum: if (DatumRecord* d = GetDatum(v.data)) return &d->vars; break;
    // The range test comes before the cast: 0x10001 would otherwise turn into link 1 and reach
    // another client's vars.
    case kValClient: if (Link* l = v.data <= 0xFFFF ? GetLink((uint16_t)v.data) : nullptr) return &l->vars; break;
    default: break;
  }
  return nullptr;
}

const DeclaredVarEntry* FindDeclaredVar(uint32_t type, uint32_t name) {
  const auto& types = World().objectTypes;
  if (type >= types.size()) return nullptr;
  DeclaredVarIndex& all = DeclaredVars();
  // A replaced or resized table drops the indexes of all types; each is built again only when
  // asked for.
  if (all.typeTable != types.data() || all.types.size() != types.size() ||
      all.varValueCount != World().varValues.size()) {
    all.types.clear();
    all.types.resize(types.size());
    all.typeTable = types.data();
    all.varValueCount = World().varValues.size();
  }
  TypeVarIndex& index = all.types[type];
  // This sees a new list or parent id of the type itself. After other changes to declarations,
  // such as a list edited in place, FreeDeclaredVarIndex makes the next lookup build afresh.
  if (!index.built || index.vars != types[type].vars || index.parent != types[type].parent)
    BuildTypeVarIndex(index, type);
  // Narrows to the first entry not below name. With names 4, 9, 15 and 9 sought: half is 1, lo[1]
  // is not below, n becomes 1; then 4 is below, lo moves to 9 and n is 0. The pointer returned
  // lies inside the index and holds until that is rebuilt or freed, so the callers here copy the
  // value at once.
  const DeclaredVarEntry* lo = index.entries.data();
  size_t n = index.entries.size();
  while (n > 0) {
    size_t half = n / 2;
    if (lo[half].name < name) {
      lo += half + 1;
      n -= half + 1;
    } else {
      n = half;
    }
  }
  return lo != index.entries.data() + index.entries.size() && lo->name == name ? lo : nullptr;
}

// The cleared address and count no longer match the live tables, so the next lookup begins again
// with empty indexes.
void FreeDeclaredVarIndex() {
  DeclaredVarIndex& all = DeclaredVars();
  all.types.clear();
  all.types.shrink_to_fit();
  all.typeTable = nullptr;
  all.varValueCount = 0;
}

namespace {
// The assigned value from the thing's chain, else the declared one of its type chain.
bool LookupVar(const Value& v, uint32_t name, Value* out) {
  // A read passes false so that it does not ask for a new chain on a turf without one. The
  // assigned value is tried first and hides the declaration.
  VarNode** head = InstanceVarChain(v, false);
  return FindAssignedVar(head ? *head : nullptr, name, out) || DeclaredVar(v, name, out);
}

// A var that neither the thing nor its type has: from world file version 311 on a runtime error.
Value MissingVar(const Value& v, uint32_t name) {
  if (WorldFileVersion() >= 311) {
    uint32_t path = GetTypePath(v);
    const char* typeText = path != 0xFFFF && IsLiveString(path) ? GetStringText(path) : "";
    const char* nameText = IsLiveString(name) ? GetStringText(name) : "";
    RuntimeErrorF("undefined variable %s/var/%s", typeText, nameText);
  }
  return kNullValue;
}
}  // namespace

// The quiet read: a missing var and one that holds null look the same to the caller.
Value ReadObjectVarByName(const Value& v, uint32_t name) {
  Value found;
  return LookupVar(v, name, &found) ? found : kNullValue;
}

Value ReadInstanceVar(const Value& v, uint32_t name) {
  Value found;
  return LookupVar(v, name, &found) ? found : MissingVar(v, name);
}

// For a caller that already holds the record: chain and type come in directly, so neither
// InstanceVarChain nor the type path is needed.
bool FindRecordVar(VarNode* chain, uint32_t type, uint32_t name, Value* out) {
  if (FindAssignedVar(chain, name, out)) return true;
  const DeclaredVarEntry* e = FindDeclaredVar(type, name);
  if (e) *out = DeclaredValue(*e);
  return e != nullptr;
}

Value ReadRecordVar(const Value& v, VarNode* chain, uint32_t type, uint32_t name) {
  Value found;
  return FindRecordVar(chain, type, name, &found) ? found : MissingVar(v, name);
}

bool CollectVarNames(const Value& v, uint32_t list) {
  ListRecord* l = GetList(list);
  if (!l) return false;
  // Names are gathered first, so the list grows once and stays as it was if the limit below is
  // hit.
  std::vector<uint32_t> names;
  Value type = TypePathOfValue(v);
  if (type.type == kValObjType) {
    const auto& vv = World().varValues;
    for (uint16_t t : TypeChain(TypeIdOfData(type.data))) {
      // Unlike in the index, a name declared again along the chain is added once per declaration.
      IdArrayRecord* vars = GetIdArray(GetObjectType(t)->vars);
      for (uint32_t i = 0; vars && vars->elements && i + 1 < vars->count; i += 2)
        if (vars->elements[i] < vv.size()) names.push_back(vv[vars->elements[i]].name);
    }
  }
  // The order of the groups is the order in the list, and it differs by kind: a mob has the atom
  // names first, an obj its own.
  switch (v.type) {
    case kValTurf: AppendGroup(names, kTurfGroup), AppendGroup(names, kAtomGroup); break;
    case kValObj: AppendGroup(names, kObjGroup), AppendGroup(names, kAtomGroup); break;
    case kValMob: AppendGroup(names, kAtomGroup), AppendGroup(names, kMobGroup); break;
    case kValArea: AppendGroup(names, kAtomGroup); break;
    case kValImage: AppendGroup(names, kImageGroup), AppendGroup(names, kAtomGroup); break;
    case kValClient: AppendGroup(names, kClientGroup), AppendGroup(names, kExtraGroup); break;
    case kValList: AppendGroup(names, kListGroup), AppendGroup(names, kExtraGroup); break;
    case kValDatum: AppendGroup(names, kExtraGroup); break;
    case kValSavefile: AppendGroup(names, kSavefileGroup), AppendGroup(names, kExtraGroup); break;
    default: break;
  }
  if (names.empty()) return true;
  // The sum is made in 64 bits, so it cannot wrap before it is held against 0xFFFFFF.
  uint64_t start = l->count;
  if (start + names.size() > 0xFFFFFF) return false;
  ResizeList(l, (uint32_t)(start + names.size()));
  // No result of ResizeList is used; a list that did not grow shows in its count.
  if (l->count != start + names.size()) return false;
  for (size_t i = 0; i < names.size(); ++i) {
    Value text = MakeValue(names[i], kValText);
    // Every name added to the list takes a reference on its text.
    IncRefCount(text);
    l->items[start + i] = text;
  }
  return true;
}
