// The resource registry and the required-resource list.
#include "libvorn/client/cresource.h"

#include <cstdlib>

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/cicons.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/crsccache.h"
#include "libvorn/client/cmovie.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/cweb.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/client/vornclient.h"
#include "libvorn/icons/icon.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/debugio.h"

// Keeps the table of resources by index and tracks which of them the client still lacks.
// Registering an index looks its id up in the caches; a miss flags the entry and puts its index on
// the missing list. Arrivals and failed downloads take indexes off that list again, and once it is
// empty the server can be told. Clearing tears the table, the list and the supplementary caches
// down together.
ClientRequiredResources ClientRequired;

uint32_t ClientResourceIdOf(const ClientResource* entry) { return entry ? entry->id : kClientNone; }

// An index that already has an entry gets that entry back unchanged, even when the id or type
// passed now differs, so an index enters the missing list once.
ClientResource* ClientRegisterResource(uint32_t index, uint32_t resourceId, uint8_t type) {
  if (ClientResource* have = ClientResourceTable[index]) return have;
  ClientResource** slot = ClientResourceTable.Slot(index);
  if (!slot) return nullptr;
  ClientResource* e = (ClientResource*)calloc(1, sizeof(ClientResource));
  if (!e) {
    ReportOutOfMemory();
    return nullptr;
  }
  e->id = resourceId;
  e->type = type;
  e->dirCount = 255;
  e->stateTable = e->movie = e->image = kClientNone;
  e->flags = kIconEntryDownloading;
  *slot = e;
  CacheEntry* found = nullptr;
  ResourceCache* cache = nullptr;
  // Verification is on, so a damaged copy counts as a miss; no file is asked for, so there is
  // nothing to release.
  if (ClientOpenResource(resourceId, &found, &cache, nullptr, true) && found) {
    // An entry of the wrong kind left under this id would make ClientCheckDownloads take the
    // download as complete.
    if ((found->type & kResourceKindMask) == (type & kResourceKindMask)) e->flags &= ~kIconEntryDownloading;
    else if (cache == ClientResourceCacheObject()) cache->DeleteEntry(found);   // never another cache's
  }
  if (e->flags & kIconEntryDownloading) {
    // A miss ends with flags 0x03, a hit with 0. ClientCheckUnfinishedDownloads passes over 0x03,
    // since it looks for downloading without requested.
    e->flags |= kIconEntryRequested;
    ClientMarkStateDirtyFlag();
    ClientRequired.missing.Push((int)index);
  }
  return e;
}

void ClientRegisterSound(uint32_t index) {
  if (index == kClientNone) return;
  ClientResource* e = ClientResourceTable[index];
  if (!e) {
    BugPrintf("Failed to register sound %u\n", index);
    return;
  }
  e->flags |= kIconEntrySound | kIconEntryReferenced;
  if (e->flags & kIconEntryRequested) ClientMarkStateDirtyFlag();
}

void ClientDropRequired(uint32_t index) {
  WideInlineArray<int>& list = ClientRequired.missing;
  for (uint32_t i = 0; i < list.size; i++)
    if (list.data[i] == (int)index) {
      list.RemoveAt(i);
      return;
    }
}

// Does nothing until the list is empty, so callers run it after every drop. Clearing both flags
// first limits the notice to one per announced list.
void ClientResourcesReceived() {
  if (!ClientRequired.waiting || ClientRequired.missing.size) return;
  ClientRequired.waiting = 0;
  if (!ClientRequired.announce) return;
  ClientRequired.announce = 0;
  DebugPrintf("Required resources received.\n");
  if (ClientServerVersion > 401) {
    NetMsg msg(kMsgResourcesReceived);
    ClientSendMsg(&msg);
  }
}

void ClientFreeResourceTable() {
  for (uint32_t i = 0; i < ClientResourceTable.count; i++) {
    ClientResource* e = ClientResourceTable[i];
    if (!e) continue;
    ClientFreeIconData(e);
    free(e);
    ClientResourceTable.slots[i] = nullptr;
  }
  ClientResourceTable.ReleaseArray();
}

void ClientClearResources() {
  // Requests waiting for entries of the table end with nothing, while the entries (and the icon
  // loads that wait on them) are still there to finish.
  ResetUrlResources();
  // Downloads that never finished may have left partial entries behind.
  ClientCheckUnfinishedDownloads();
  // The unfinished-download check reads ids from this table, so the table must outlive it.
  ClientFreeResourceTable();
  ClientRequired.missing.Release();
  ClientRequired.waiting = ClientRequired.announce = 0;
  ClientResetResourceLists();
  ClearSupplementalCaches();
}

uint8_t ClientIconDirCount(uint32_t icon) {
  ClientResource* e = ClientResourceTable[icon];
  if (!e || !(e->flags & kIconEntryLoaded)) return kDirCountUnknown;
  return e->dirCount;
}

void ClientIconSize(uint32_t icon, uint16_t* width, uint16_t* height) {
  // 32 by 32 stands if neither call below sets a size.
  uint16_t w = 32, h = 32;
  VornClient* fe = CurrentFrontEnd();
  if (icon != kClientNone && fe) fe->GetIconSize_CIO((uint16_t)icon, &w, &h);
  else GetDefaultIconSize(&w, &h);
  if (width) *width = w;
  if (height) *height = h;
}
