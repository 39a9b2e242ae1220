// Icons of the client's resource table: registering an icon for drawing, loading it from the
// user's cache into the front end's icon object (with the hooks the icon loader calls back for
// icons it refers to), building its states when the load completes, unloading idle icons, and
// handing fonts to the front end.
#pragma once

#include <cstdint>

class Icon;
struct ClientResource;

// Registers an icon for drawing: wanted and referenced; the update marked while it is requested;
// loaded when it is in the cache and not loaded yet.
void ClientRegisterIcon(uint32_t icon);
// Starts loading the icon of resource index `icon` (nothing while it is being downloaded or a
// load of it is open). A failure is reported and the front end told the icon is unloaded.
void ClientLoadIcon(uint32_t icon);
// The completion of a load: the loaded icon object of index `icon`.
void ClientIconLoaded(uint32_t icon, const Icon* loaded);
// Unloads a loaded icon whose load is not open any more; ClientUnloadIcons every one.
void ClientUnloadIcon(uint32_t icon);
// The loader's hook for an icon another icon refers to that has loaded; always 1.
int ClientIconStored(uint32_t icon, Icon* loaded);
// Hands a font resource to the front end, once per entry.
void ClientDeliverFont(uint32_t index);
// Whether a load of the index is open (between ClientLoadIcon and its completion).
bool ClientIconLoadOpen(uint32_t icon);
// The hooks the icon loader calls back into the client with (resources by index, the front
// end's icons, evaluated icons), for the client's tick length.
struct IconResourceHooks;
void ClientInitIconHooks(IconResourceHooks* hooks);
// Icons loaded now.
extern uint32_t ClientLoadedIconCount;
// Frees the movies and the state table of an entry (the entry stays).
void ClientFreeIconData(ClientResource* entry);

// The name a resource is handed out under: the file-name part of the entry's name, else the
// extension of its type ("" for none).
class CacheEntry;
const char* ClientResourceFileName(const CacheEntry* entry, uint8_t type);

// Entry flag: a font handed to the front end.
inline constexpr uint32_t kIconEntryFontDelivered = 0x20;
