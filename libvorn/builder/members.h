// The built-in members of the built-in types: the vars and procs each built-in scope answers by
// name, with the reference flags and declared type of each, and the facts of the world that using
// one records (world flags, minimum-compatibility raises). The name lookup searches these sets
// when a name is not defined by the project; the code generator reads the flags of the items.
#pragma once

#include <cstdint>

struct ObjTreeNode;

// Flags of a reference item (one step of a resolved name).
enum ReferenceFlag : uint32_t {
  kRefGlobal = 0x1,          // global or static var
  kRefBuiltin = 0x2,         // the id is a predefined string id or a special id
  kRefClient = 0x4,
  kRefSavefile = 0x8,
  kRefList = 0x10,
  kRefMob = 0x20,
  kRefObj = 0x40,
  kRefTurf = 0x80,
  kRefArea = 0x100,
  kRefAtom = 0x1E0,          // any atom
  kRefMovable = 0x60,        // any movable
  kRefInProc = 0x200,
  kRefArgument = 0x400,
  kRefWorld = 0x800,
  kRefProc = 0x2000,         // a built-in proc or event
  kRefVerb = 0x4000,
  kRefDatum = 0x8000,        // a datum or untyped
  kRefDerivedSearch = 0x10000,  // reached through ':'
  kRefReadOnly = 0x20000,    // read-only at run time (also const)
  kRefTmp = 0x40000,
  kRefScreenList = 0x80000,  // the client's screen-like lists
};

// The eight built-in member sets. The movable and mob sets continue with the atom set.
enum BuiltinScope : uint8_t {
  kScopeNone,
  kScopeAtom,      // /atom, /turf, /area
  kScopeMovable,   // /atom/movable, /image
  kScopeMob,
  kScopeWorld,
  kScopeClient,
  kScopeSavefile,
  kScopeList,
  kScopeDatum,     // /datum, and the fallback of every user type
};
constexpr unsigned kBuiltinScopeCount = 9;

// One member: its predefined string id, its reference flags without kRefBuiltin (procs carry
// kRefProc), and its declared type path ("/atom", "/mob", "/client", "CGI") or null.
struct BuiltinMember {
  BuiltinScope scope;
  uint16_t id;
  uint32_t flags;
  const char* typePath;
};

// What using a member records: world flags set and cleared, and the lowest minimum-compatibility
// versions (both, or the first only; 0 raises nothing).
struct MemberEffect {
  BuiltinScope scope;
  uint16_t id;
  uint32_t setFlags;
  uint32_t clearFlags;
  uint16_t bothAtLeast;
  uint16_t firstAtLeast;
};

// The rows of all sets, in the order of each set; count in *count.
const BuiltinMember* BuiltinMemberRows(uint32_t* count);
const MemberEffect* MemberEffectRows(uint32_t* count);

// The set that a search continues with after scope (the atom set after the movable and mob
// sets), else kScopeNone.
BuiltinScope NextBuiltinScope(BuiltinScope scope);
// The row of id in scope's own set, else null.
const BuiltinMember* FindMemberInSet(BuiltinScope scope, uint16_t id);
// The row of id in scope's set or the sets it continues with, else null.
const BuiltinMember* FindBuiltinMemberRow(BuiltinScope scope, uint16_t id);
// The set of a built-in type node (by identity), kScopeNone for any other node.
BuiltinScope BuiltinScopeOfNode(const ObjTreeNode* node);
// The predefined string id of a text, or 0xFFFF.
uint16_t PredefinedIdOfText(const char* text);

// Records the facts of a use of the member id found in scope's set: the world flags, and the
// compatibility raises through RaiseCompatibility. Nothing for a member without an effect.
void ApplyMemberEffect(BuiltinScope scope, uint16_t id);
