/*
 * Keeps a handful of process-wide client settings and the helpers that go with them. The four flag
 * setters change one of two masks and then refresh the stored intersection, so readers can use
 * effectiveFlags directly. The direction and offset helpers read ClientMap.viewDir at the moment
 * of the call, and the history and savefile helpers read CurrentConnection and accept a null one.
 * Named views sit in one list that owns them, so a pointer handed out is good until that view is
 * removed or the list is freed.
 */
#include "libvorn/client/clientflags.h"

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/frontend.h"
#include "libvorn/net/keyfile.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmap.h"
#include "libvorn/client/console.h"
#include "libvorn/client/keystore.h"
#include "libvorn/utils/configpaths.h"
#include "libvorn/utils/dirs.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"

uint8_t userFlags = 0xFF;
uint8_t allowedFlags = 0x30;
// Stays 0 until one of the four setters runs Recompute; a SetUserFlags call on the starting masks
// then gives 0xFF & 0x30 = 0x30.
uint8_t effectiveFlags = 0;
uint8_t freeTextWorld = 0;
ConsoleInputMode consoleInputMode = {0, 0, 0};

namespace {

std::vector<NamedView*> namedViews;

uint8_t Recompute() { return effectiveFlags = userFlags & allowedFlags; }

// One quarter turn clockwise (seen from above): north -> east -> south -> west -> north.
uint8_t QuarterTurn(uint8_t d) {
  // Each bit is mapped on its own, so diagonals turn too: 5 (north and east) becomes 4 | 2 = 6
  // (east and south).
  uint8_t r = 0;
  if (d & 1) r |= 4;
  if (d & 4) r |= 2;
  if (d & 2) r |= 8;
  if (d & 8) r |= 1;
  return r;
}

// Only the low four bits turn; the high four pass through. Rotation 8 is three clockwise quarter
// turns, the same as one counterclockwise.
uint8_t Turn(uint8_t direction, uint8_t rotation) {
  uint8_t d = direction & 0x0F, high = direction & 0xF0;
  switch (rotation) {
    case 2: d = QuarterTurn(QuarterTurn(d)); break;
    case 4: d = QuarterTurn(d); break;
    case 8: d = QuarterTurn(QuarterTurn(QuarterTurn(d))); break;
    default: break;
  }
  return (uint8_t)(high | d);
}

}  // namespace

uint8_t SetUserFlags(uint8_t bits) {
  userFlags |= bits;
  return Recompute();
}
uint8_t ClearUserFlags(uint8_t bits) {
  userFlags &= (uint8_t)~bits;
  return Recompute();
}
uint8_t SetAllowedFlags(uint8_t bits) {
  allowedFlags |= bits;
  return Recompute();
}
uint8_t ClearAllowedFlags(uint8_t bits) {
  allowedFlags &= (uint8_t)~bits;
  return Recompute();
}

void SetFreeTextWorld(bool on) { freeTextWorld = on ? 1 : 0; }

void SetConsoleInputMode(uint8_t mode, uint16_t value, bool countIt) {
  consoleInputMode.mode = mode;
  consoleInputMode.value = value;
  // The serial moves only for a nonzero mode that is to be counted, and wraps from 255 to 0.
  if (mode && countIt) ++consoleInputMode.serial;
}

uint8_t RotateDirection(uint8_t direction) { return Turn(direction, ClientMap.viewDir); }

uint8_t RotateDirectionBack(uint8_t direction) {
  // The two quarter turns undo each other, so 4 and 8 swap; a half turn is its own inverse.
  uint8_t back = ClientMap.viewDir == 4 ? 8 : ClientMap.viewDir == 8 ? 4 : ClientMap.viewDir;
  return Turn(direction, back);
}

void RotateOffset(int* x, int* y) {
  // Both inputs are copied first because each output is built from the other: with viewDir 4, (3,
  // 1) becomes (-1, 3).
  int a = *x, b = *y;
  switch (ClientMap.viewDir) {
    case 2: *x = -a, *y = -b; break;
    case 4: *x = -b, *y = a; break;
    case 8: *x = b, *y = -a; break;
    default: break;
  }
}

uint8_t WorldCommandDirection(int command) {
  static const uint8_t kDirections[8] = {1, 2, 4, 8, 5, 9, 6, 10};
  // Command 16 maps to 5, which viewDir 4 turns into 6; a command outside 12 to 19 gives 0.
  return RotateDirection(command >= 12 && command <= 19 ? kDirections[command - 12] : 0);
}

const char* HistoryEntry(int age) {
  MWGlobalCon* c = CurrentConnection;
  if (!c || age < 0 || age > 19) return nullptr;
  // The history is a ring of 20 slots, and adding 20 keeps the sum from going negative: newest 3
  // with age 5 reads slot 18.
  return c->history[(c->historyNewest + 20 - age) % 20];
}

char* ClientSavefilePath() {
  const char* dir = KeyInfoDir();
  if (!dir) return nullptr;
  UserKeyStore& keys = TheKeyStore();
  std::string name(keys.KeyName(keys.currentKey), 0, 30);
  CanonicalKeyName(name.data());
  // The name was edited in place as a C string, so the length is cut back to its terminator before
  // use.
  name.resize(strlen(name.c_str()));
  MWGlobalCon* c = CurrentConnection;
  char file[32];
  snprintf(file, sizeof file, "/%ld.sav", c ? (long)(int32_t)c->worldId : 0L);
  char* joined = PathJoin(dir, name.c_str());
  if (!joined) return nullptr;
  std::string path = std::string(joined) + file;
  free(joined);
  char* out = strdup(path.c_str());
  if (out) NormalizePathSeparators(out);
  return out;
}

NamedView* FindNamedView(const char* name) {
  if (!name) return nullptr;
  for (NamedView* v : namedViews)
    if (!strcasecmp(v->name, name)) return v;
  return nullptr;
}

NamedView* AddNamedView(const char* name, uint16_t width, uint16_t height) {
  if (!name) return nullptr;
  NamedView* v = FindNamedView(name);
  if (!v) {
    v = new NamedView{strdup(name), 0, 0};
    namedViews.push_back(v);
  }
  // An existing view is resized in place and keeps its icons and the spelling of its name.
  v->width = width;
  v->height = height;
  return v;
}

uint32_t NamedViewCount() { return (uint32_t)namedViews.size(); }

NamedView* NamedViewAt(uint32_t index) { return index < namedViews.size() ? namedViews[index] : nullptr; }

void RemoveNamedView(NamedView* view) {
  for (size_t i = 0; i < namedViews.size(); i++) {
    // Pointers are compared before anything is dereferenced, so a null or unlisted view is
    // ignored.
    if (namedViews[i] != view) continue;
    namedViews.erase(namedViews.begin() + (long)i);
    free(view->name);
    free(view->icons);
    delete view;
    return;
  }
}

void FreeNamedViews() {
  for (NamedView* v : namedViews) {
    free(v->name);
    free(v->icons);
    delete v;
  }
  namedViews.clear();
}

void SortCellRecords() {
  ClientCellRecordTable& t = ClientCellRecords;
  if (!t.records) return;
  // Only the pointers move, and the stable sort keeps records of the same cell in their earlier
  // order.
  std::stable_sort(t.records, t.records + t.count, [](const ClientCellRecord* a, const ClientCellRecord* b) {
    if (a->z != b->z) return a->z < b->z;
    if (a->y != b->y) return a->y < b->y;
    return a->x < b->x;
  });
}

namespace {
void RunScriptFile(const char* fileName, bool reload) {
  const char* found = ConfigFilePath(fileName);
  std::string path = found ? found : "";
  if (!path.empty() && FileExists(path.c_str())) ClientRunScript(path.c_str(), nullptr, reload);
}
}  // namespace

void RunConnectionScript(const char* fileName) {
  if (ClientScriptHasItems()) return;
  RunScriptFile(fileName, false);
}

void ReloadConnectionScript(const char* fileName) { RunScriptFile(fileName, true); }

void ResetClientFlags() {
  userFlags = 0xFF;
  allowedFlags = 0x30;
  effectiveFlags = 0;
  freeTextWorld = 0;
  consoleInputMode = {0, 0, 0};
  FreeNamedViews();
}
