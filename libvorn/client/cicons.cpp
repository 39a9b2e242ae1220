// Loading and unloading the icons of the resource table, the loader's hooks, the usage marks of
// the sweep, and fonts.
#include "libvorn/client/cicons.h"

#include <cstdlib>
#include <cstring>
#include <set>

#include "libvorn/client/cappear.h"
#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/client/cmovie.h"
#include "libvorn/client/cmsg.h"
#include "libvorn/client/cresource.h"
#include "libvorn/client/crsccache.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/cweb.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/client/vornclient.h"
#include "libvorn/icons/icon.h"
#include "libvorn/icons/imageload.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/streditor.h"

// Turns cached icon files into front-end icons and the client's state tables, and takes them down
// again when they have been idle. ClientRegisterIcon starts ClientLoadIcon, whose completion leads
// to ClientIconLoaded either at once or later; icons that the loader finishes by itself come in
// through ClientIconStored. OpenLoads holds the indexes still being loaded, which blocks a second
// load and an unload. The loaded flag of an entry and this count change together. For a sweep the
// use marks are cleared, set on what is in use, and then read by ClientUnloadIdleIcons.
uint32_t ClientLoadedIconCount = 0;

namespace {

void Mark(int line) {
  if (TraceEnabled) TraceMark(0, "../libvorn/client/cicons.cpp", line);
}

// One open load: the front end's icon object being filled and its index. Kept while the loader
// holds the completion; inCall while Icon::LoadFromFile runs.
struct IconLoad {
  // The icon was made by the front end through CreateIcon_CIO; deleting the load does not delete
  // it.
  Icon* icon;
  uint32_t index;
  bool inCall;
  bool fired;
};
std::set<uint32_t> OpenLoads;

// A completion fired inside Icon::LoadFromFile (which still finishes the icon afterwards) is
// only noted; ClientLoadIcon completes the load once the call returns.
void LoadDone(ClassyCallback* cb) {
  IconLoad* load = (IconLoad*)cb->userData;
  load->fired = true;
  if (load->inCall) return;
  // The index leaves the set first, so whatever ClientIconLoaded calls, a sweep included, sees
  // this load as finished.
  OpenLoads.erase(load->index);
  ClientIconLoaded(load->index, load->icon);
  delete load;
}

// Icon numbers have 16 bits on the front-end side. Without the test, index 65536 would be cut to 0
// and open another icon's file.
FILE* OpenHook(uint32_t index) { return index <= 0xFFFF ? ClientIconFile((uint16_t)index) : nullptr; }

Icon* IconByIdHook(uint32_t index) {
  VornClient* fe = CurrentFrontEnd();
  return fe && index < 0xFFFF ? fe->FindIcon_CIO((uint16_t)index) : nullptr;
}

int IconReadyHook(uint32_t index, Icon* icon) { return ClientIconStored(index, icon); }

// An operation-list icon the evaluation read is kept in the cache evaluated; other icons are
// stored files already.
void IconLoadedHook(uint32_t index, Icon* icon, void*) {
  const ClientResource* e = ClientResourceTable[index];
  if (e && icon && (e->type & kResourceKindMask) == kResourceDynIcon) ClientStoreEvaluatedIcon(index, icon);
}

// The loader scales the delays of old worlds by the client's tick length against a tenth.
int DelayPercent() {
  // A tick of 100 ms gives 100 and one of 40 ms gives 40. Zero becomes 1, and values above 10000
  // are capped before the conversion to int.
  uint32_t lag = ClientTickLag.lag_ms;
  return lag == 0 ? 1 : lag > 10000 ? 10000 : (int)lag;
}

void StatesFromIcon(uint32_t index, ClientResource* e, const Icon* loaded) {
  // The old tables and movies go first, because the build below overwrites the handles that lead
  // to them.
  ClientFreeIconData(e);
  ClientBuildIconStates(index, loaded, &e->stateTable, &e->movie, &e->image, &e->dirCount);
  // Loading an icon again replaces its data without counting it twice; the sweep counter below
  // rises each time.
  if (!(e->flags & kIconEntryLoaded)) {
    e->flags |= kIconEntryLoaded;
    ClientLoadedIconCount++;
  }
  ClientIconsSinceSweep++;
}

// The name a resource is handed out under: the entry's name, else its type's extension.
const char* EntryFileName(const CacheEntry* ce, uint8_t type) {
  // The result points into the entry's name or the extension text and is not a copy, so it must
  // not outlive the entry. A name such as icons/cat.png is handed out as cat.png.
  const char* name = ce && ce->name && *ce->name ? ce->name : ExtensionOfResourceType(type & kResourceKindMask);
  if (!name) name = "";
  const char* slash = strrchr(name, '/');
  return slash ? slash + 1 : name;
}

// A resource an icon stream names is asked for by index: served now when the cache holds it,
// else asked of the world first and served when it arrives. The loader reads the resource itself
// once it is there, so only the arrival is passed on.
void FetchArrived(ClassyCallback* cb) { static_cast<ClassyCallback*>(cb->userData)->Fire(); }

void FetchHook(uint32_t index, ClassyCallback* whenThere) {
  if (!whenThere) return;
  // The caller's callback travels as the user data of a new one, and FetchArrived fires it when
  // the resource is there.
  RequestResourceFile(index, new RscCallback(FetchArrived, nullptr, whenThere), nullptr);
}

}  // namespace

void ClientInitIconHooks(IconResourceHooks* hooks) {
  // Version and delay are read at this moment, so hooks should be set up for each load and not
  // kept while the tick length changes.
  IconResourceHooks::Init(hooks, (int)ClientServerVersion, DelayPercent(), FetchHook, OpenHook, ClientReleaseFile,
                          IconByIdHook, IconReadyHook, IconLoadedHook);
}

bool ClientIconLoadOpen(uint32_t icon) { return OpenLoads.count(icon) != 0; }

void ClientFreeIconData(ClientResource* e) {
  if (!e) return;
  if (IconStateTable* t = ClientIconStateTableAt(e->stateTable)) {
    // The movies are freed before the table, since their handles are read from it. Flags and the
    // loaded count are left to the caller.
    for (uint32_t i = 0; i < t->count; i++) ClientFreeMovie(t->movies[i]);
    ClientFreeIconStates(e->stateTable);
  }
  ClientFreeMovie(e->movie);
  e->stateTable = e->movie = e->image = kClientNone;
}

void ClientRegisterIcon(uint32_t icon) {
  if (icon == kClientNone) return;
  ClientResource* e = ClientResourceTable[icon];
  if (!e) {
    BugPrintf("Failed to register icon %u\n", icon);
    return;
  }
  // The marks are set even when the icon is already loaded; only the load itself is skipped then.
  e->flags |= kIconEntryReferenced | kIconEntryWanted;
  if (e->flags & kIconEntryRequested) ClientMarkStateDirtyFlag();
  if (!(e->flags & kIconEntryLoaded)) ClientLoadIcon(icon);
}

void ClientLoadIcon(uint32_t icon) {
  ClientResource* e = ClientResourceTable[icon];
  if (!e) {
    BugPrintf("Failed to find cache file entry for icon %u\n", icon);
    return;
  }
  // An icon that is still downloading or loading is left alone without a message, as its
  // completion is yet to come.
  if ((e->flags & kIconEntryDownloading) || ClientIconLoadOpen(icon)) return;
  VornClient* fe = CurrentFrontEnd();
  if (!fe) return;
  CacheEntry* ce = nullptr;
  FILE* f = nullptr;
  if (!ClientOpenResource(e->id, &ce, nullptr, &f, false) || !f) {
    BugPrintf("Failed to find cache entry for icon %u\n", icon);
    return;
  }
  Icon* target = fe->CreateIcon_CIO((uint16_t)icon);
  if (!target) {
    ClientReleaseResourceFile(f);
    return;
  }
  target->untiled = GetDefaultIconUntiled();
  IconLoad* load = new IconLoad{target, icon, true, false};
  OpenLoads.insert(icon);
  IconResourceHooks hooks;
  ClientInitIconHooks(&hooks);
  LoadRequest request;
  request.file = f;
  request.target = target;
  request.worldVersion = (int)ClientServerVersion;
  request.delayPercent = hooks.delayPercent;
  request.callback = new IconContextCallback(LoadDone, nullptr, load, &hooks);
  uint32_t nameType = ce ? ce->type : e->type;
  // Name, length and time are copied before the loader runs, so the failure message needs nothing
  // from the cache entry afterwards.
  std::string name = ce && ce->name ? ce->name : "";
  uint32_t length = ce ? ce->length : 0, stamp = ce ? ce->time : 0;
  Mark(__LINE__);
  bool ok = Icon::LoadFromFile(request);
  // The load still exists here even if it has fired, because LoadDone does not delete it while
  // inCall is set. From now on a late completion finishes the load itself.
  load->inCall = false;
  // There are three outcomes. Fired means it is completed below; a callback taken by the loader
  // means LoadDone completes it later; a callback left behind without firing means failure, and it
  // is deleted here.
  bool pending = !load->fired && !request.callback;   // the loader holds the completion
  if (!load->fired && !pending) {
    delete request.callback;
    OpenLoads.erase(icon);
    delete load;
    Mark(__LINE__);
    StringEditor when;
    when.FormatTimeText((time_t)stamp, nullptr);
    BugPrintf("Failed to read icon file '%s%s' from cache (%d bytes written on %s)\n", name.c_str(),
              name.empty() ? (ExtensionOfResourceType(nameType & kResourceKindMask)
                                  ? ExtensionOfResourceType(nameType & kResourceKindMask)
                                  : "")
                           : "",
              (int)length, when.Terminate() ? when.buffer : "");
    // CreateIcon_CIO has already given the front end an icon for this index, so a failed load has
    // to be announced as an unload.
    fe->IconUnloaded_CIO((uint16_t)icon);
  } else if (load->fired) {
    OpenLoads.erase(icon);
    ClientIconLoaded(icon, target);
    delete load;
  }
  (void)ok;
  ClientReleaseResourceFile(f);
}

void ClientIconLoaded(uint32_t icon, const Icon* loaded) {
  ClientResource* e = ClientResourceTable[icon];
  if (!e) {
    BugPrintf("Failed to find cache file entry for icon %u\n", icon);
    return;
  }
  // Both ticks start at the present, so a new icon has no idle time when the sweep below comes to
  // it.
  e->loadedTick = e->lastUsedTick = ClientTickCount;
  if (VornClient* fe = CurrentFrontEnd()) fe->IconLoaded_CIO((uint16_t)icon);
  if (loaded) StatesFromIcon(icon, e, loaded);
  // The limit is passed at 501, not at 500, for either counter.
  if (ClientIconsSinceSweep > 500 || ClientAppearancesSinceSweep > 500) ClientSweepUnused();
}

int ClientIconStored(uint32_t icon, Icon* loaded) {
  ClientResource* e = ClientResourceTable[icon];
  if (!e) {
    BugPrintf("Failed to find cache file entry for icon %u\n", icon);
    return 1;
  }
  VornClient* fe = CurrentFrontEnd();
  // An icon the front end already has is kept as it is. Every path returns 1, so the result does
  // not tell whether anything was stored.
  if (!fe || !loaded || icon >= 0xFFFF || fe->FindIcon_CIO((uint16_t)icon)) return 1;
  Icon* target = fe->CreateIcon_CIO((uint16_t)icon);
  if (!target) return 1;
  // The loader's icon is copied into the front end's own, and the states are then built from that
  // copy.
  target->Assign(*loaded);
  e->loadedTick = e->lastUsedTick = ClientTickCount;
  fe->IconLoaded_CIO((uint16_t)icon);
  StatesFromIcon(icon, e, target);
  return 1;
}

void ClientUnloadIcon(uint32_t icon) {
  ClientResource* e = ClientResourceTable[icon];
  // An open load is skipped because its completion still writes to the front end's icon and to
  // this entry.
  if (!e || !(e->flags & kIconEntryLoaded) || ClientIconLoadOpen(icon)) return;
  e->flags &= ~(kIconEntryLoaded | kIconEntryWanted);
  ClientFreeIconData(e);
  e->dirCount = kDirCountUnknown;
  // The test keeps the unsigned count from wrapping round below zero.
  if (ClientLoadedIconCount) ClientLoadedIconCount--;
  if (VornClient* fe = CurrentFrontEnd()) fe->IconUnloaded_CIO((uint16_t)icon);
}

void ClientUnloadIcons() {
  for (uint32_t i = 0; i < ClientResourceTable.count; i++) ClientUnloadIcon(i);
}

// ---- the sweep's marks ----

void ClientIconClearUseMarks() {
  for (uint32_t i = 0; i < ClientResourceTable.count; i++)
    if (ClientResource* e = ClientResourceTable[i]) e->flags &= ~kIconEntryInUse;
}

void ClientIconMarkUsed(uint32_t icon) {
  if (ClientResource* e = ClientResourceTable[icon]) {
    e->flags |= kIconEntryInUse;
    e->lastUsedTick = ClientTickCount;
  }
}

void ClientUnloadIdleIcons(uint32_t idleTicks) {
  for (uint32_t i = 0; i < ClientResourceTable.count; i++) {
    const ClientResource* e = ClientResourceTable[i];
    // With the tick count at 1000 and a limit of 600, an unmarked icon last used at tick 400 is
    // unloaded and one used at 401 stays.
    if (e && (e->flags & kIconEntryLoaded) && !(e->flags & kIconEntryInUse) &&
        ClientTickCount - e->lastUsedTick >= idleTicks)
      ClientUnloadIcon(i);
  }
}

// ---- fonts ----

void ClientDeliverFont(uint32_t index) {
  ClientResource* e = ClientResourceTable[index];
  if (!e || (e->flags & kIconEntryFontDelivered)) return;
  CacheEntry* ce = nullptr;
  FILE* f = nullptr;
  if (!ClientOpenResource(e->id, &ce, nullptr, &f, false) || !f) return;
  // Set only after the file was opened, so a font whose file is not there yet can be delivered by
  // a later call.
  e->flags |= kIconEntryFontDelivered;
  if (VornClient* fe = CurrentFrontEnd())
    fe->LoadFont_CIO(f, ce ? ce->length : 0, e->id, e->type, EntryFileName(ce, e->type));
  ClientReleaseResourceFile(f);
}

const char* ClientResourceFileName(const CacheEntry* entry, uint8_t type) { return EntryFileName(entry, type); }
