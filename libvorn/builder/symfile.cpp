// The public-symbol file: six lists of pinned or registered symbols, their reading through the
// front end's symbol-block reader, and the rewrite after a build.
#include "libvorn/builder/symfile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "libvorn/builder/ctables.h"
#include "libvorn/builder/nodeflags.h"
#include "libvorn/builder/objtree.h"
#include "libvorn/builder/resolve.h"
#include "libvorn/builder/symblocks.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/filereplace.h"

namespace {

struct Symbol {
  ObjTreeNode* node;
  uint16_t id;
  uint8_t registered;
};

// In file order.
constexpr uint8_t kListKinds[6] = {kNodeObjType, kNodeMobType, kNodeTurfType,
                                   kNodeAreaType, kNodeProc, kNodeDatumType};
constexpr const char* kListNames[6] = {"objs", "mobs", "turfs", "areas", "procs",
                                       "user defined types"};

std::vector<Symbol> g_lists[6];  // newest first
std::set<uint32_t> g_pinned;      // kind << 16 | id of every slot the file pinned
uint32_t g_newSymbols = 0;
uint8_t g_currentKind = 0;

int ListOfKind(uint8_t kind) {
  for (int i = 0; i < 6; i++)
    if (kListKinds[i] == kind) return i;
  return -1;
}

Symbol* FindSymbol(int list, ObjTreeNode* node) {
  for (Symbol& s : g_lists[list])
    if (s.node == node) return &s;
  return nullptr;
}

uint8_t DefinedBit(const ObjTreeNode* node) { return IsDefined(node) ? 1 : 0; }

// Registers node under id in list: an undefined node takes the id (when its slot is free) and
// becomes defined with the kind; a defined node is a new symbol. The same for a node whose slot
// was refused: it is resolved as usual and so becomes a new symbol.
void AddEntry(int list, uint8_t kind, ObjTreeNode* node, uint16_t id) {
  Symbol* s = FindSymbol(list, node);
  if (s) {
    s->registered = DefinedBit(node);
    return;
  }
  g_lists[list].insert(g_lists[list].begin(), Symbol{node, id, DefinedBit(node)});
  if (!IsDefined(node)) {
    if (ReserveId(id, kind)) {
      SetKindAndId(node, kind, id);
      SetDefined(node);
      MarkRoundChanged();
    } else {
      // Pinned nowhere: the node stays unresolved and the file is written again after the build.
      g_lists[list].erase(g_lists[list].begin());
      g_newSymbols++;
    }
  } else {
    g_newSymbols++;
  }
}

}  // namespace

void ClearSymbolLists() {
  for (auto& l : g_lists) l.clear();
  g_pinned.clear();
  g_newSymbols = 0;
}

uint32_t NewSymbolCount() { return g_newSymbols; }

void ReadSymbolFile(const char* path) {
  ClearSymbolLists();
  if (path && BeginSymbolFile(path)) {
    BuilderPrintf("reading %s\n", path);
    for (int i = 0; i < 6; i++) {
      g_currentKind = kListKinds[i];
      ReadSymbolBlock();
    }
    EndSymbolFile(path);
  }
  g_newSymbols = 0;
}

void AddSym(ObjTreeNode* node, uint16_t id) {
  int list = ListOfKind(g_currentKind);
  if (list < 0 || !node) {
    BuilderPrintf("BUG: bad type in AddSym\n");
    return;
  }
  AddEntry(list, g_currentKind, node, id);
}

bool ReserveId(uint16_t id, uint8_t kind) {
  if (id == kNoTableId) return false;
  // The table a kind's ids live in: objects, procs or mobs.
  uint32_t table = kind == kNodeProc ? 1 : kind == kNodeMobType ? 2 : 0;
  if (kind != kNodeProc && kind != kNodeMobType && kind != kNodeObjType && kind != kNodeTurfType &&
      kind != kNodeAreaType && kind != kNodeDatumType) {
    BuilderPrintf("BUG: bad type in ReserveId\n");
    return false;
  }
  if (!g_pinned.insert(table << 16 | id).second) return false;
  switch (kind) {
    case kNodeObjType:
    case kNodeTurfType:
    case kNodeAreaType:
    case kNodeDatumType:
      if (id < CompiledObjectTypeCount() && GetCompiledObjectType(id)) return false;
      return ReserveObjectTypeId(id);
    case kNodeProc:
      if (id < CompiledProcCount() && GetCompiledProc(id)) return false;
      return ReserveProcId(id);
    case kNodeMobType:
      if (id < CompiledMobTypeCount() && GetCompiledMobType(id)) return false;
      return ReserveMobTypeId(id);
    default:
      BuilderPrintf("BUG: bad type in ReserveId\n");
      return false;
  }
}

void RegisterPublicSymbol(uint8_t kind, ObjTreeNode* node, uint16_t id) {
  int list = ListOfKind(kind);
  if (list < 0 || !node) return;
  Symbol* s = FindSymbol(list, node);
  if (s) {
    s->registered = DefinedBit(node);
    return;
  }
  AddEntry(list, kind, node, id);
}

void WriteSymbolFile(const char* path) {
  static const int kWarnOrder[6] = {5, 0, 1, 2, 3, 4};
  for (int i : kWarnOrder)
    for (const Symbol& s : g_lists[i])
      if (!s.registered)
        BuilderPrintf("warning: undefined public symbol %s\n", ObjTreeNode::PathText(s.node));
  if (g_newSymbols == 0 || !path) return;
  SafeFileWriter out;
  FILE* f = out.Open(path, "wt");
  if (f) {
    BuilderPrintf("saving %s (%lu new symbols)\n", path, static_cast<unsigned long>(g_newSymbols));
    for (int i = 0; i < 6; i++) {
      std::vector<Symbol> sorted = g_lists[i];
      std::stable_sort(sorted.begin(), sorted.end(),
                       [](const Symbol& a, const Symbol& b) { return a.id < b.id; });
      fprintf(f, "//public %s\n{\n", kListNames[i]);
      for (const Symbol& s : sorted) fprintf(f, "%s %hu\n", ObjTreeNode::PathText(s.node), s.id);
      fprintf(f, "}\n");
    }
  }
  if (!f || !out.Commit()) BuilderPrintf("cannot write to %s\n", path);
}
