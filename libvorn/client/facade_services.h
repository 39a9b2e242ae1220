// Services of other parts of the client that the engine facade's public methods enter and that
// no header of their own declares yet: console completion and help, key commands, the local
// world, the hub link's lists, downloads, resources, the map view, value and command texts. Each
// is defined by the part that owns it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "libvorn/client/clientvalue.h"
#include "libvorn/utils/inlinearray.h"

class FileSender;
class StatPanelSet;
struct MapIcon;

// ---- console ----
// mode 0 a command, 1 an argument, 2 while the front end owns completion.
void ConsoleComplete(const char* text, int32_t position, uint8_t mode);
void ConsoleHelp(const char* text);
void ConsoleSetPromptHeld(bool held);
bool RunMacroByName(const char* name);
const char* ConsoleVerbHelp(const char* text);
bool UrlHistoryInfo(uint32_t index, const char** address, const char** title, const char** keyName);

// ---- keys ----
bool KeySwitchCommand(uint16_t key, const char* password, void* data);
bool KeyCommand(const char* name, const char* text, const char* password, bool download, void* data);

// ---- local world ----
// Starts the world server program on the world file with the port (0: its own choice) through
// the server host; its report reaches ClientLocalServerReady. False when it could not start.
bool ClientStartLocalServer(const char* worldPath, uint16_t port);

// ---- hub link ----
bool HubLinkConnectProxyPager();
bool HubLinkHasProxyPager();
void HubLinkEditKeyList(const char* key, uint8_t action);
void HubLinkRefreshPager();
void HubLinkUninstallWorld(const char* text);
void HubLinkSetPagerEnabled(uint8_t flag);
// For tests: when set, page records go to it instead of the hub link.
struct PageRecord;
extern bool (*HubLinkPageCapture)(PageRecord* record);

// ---- transfers and resources ----
void ClientCancelDownloads();
bool LoadResourceFlag(uint16_t resource);
void ClientUnloadIcons();
// The entries a resource cache file at the path adds to the user's cache; 0 when it fails.
uint32_t ClientImportResourceFile(const char* path);

// The resource entries' own operations: the entry's id (its first word, the resource's CRC);
// opening a resource's data by id from the caches (any out pointer may be null); giving back a
// file that was opened so.
struct ClientResource;
class CacheEntry;
class ResourceCache;
uint32_t ClientResourceIdOf(const ClientResource* entry);
bool ClientOpenResource(uint32_t id, CacheEntry** entry, ResourceCache** cache, FILE** file, bool verify);
void ClientReleaseResourceFile(FILE* file);

// The text put in front of web-resource requests (VornClient::SetResourcePrefix); none unset.
const char* ClientResourcePrefix();

// ---- world queries, texts and commands ----
ClientValue ClientRefLocation(ClientValue v);
ClientValue PlayerMobValue();
StatPanelSet* RefreshedStatPanels();
const char* ClientValueDesc(ClientValue v);
const char* ClientValueText(ClientValue v);
bool WalkCommand(uint8_t direction);
bool StepCommand(uint8_t direction);
uint8_t ClientAppearanceMidPair(ClientValue v);
uint8_t ClientAppearanceFlagBit8(ClientValue v);
bool ClientValueMouseIcon(ClientValue v, uint8_t which, uint8_t* kind, uint32_t* image);
int32_t MouseDragMessage(ClientValue value, uint8_t command, ClientValue second, const char* textA, ClientValue third,
                         const char* textB, int32_t n1, int32_t n2, int32_t n3, const char* parameters,
                         const char* textC, const char* textD);
int32_t MouseTargetMessage(uint8_t command, ClientValue value, const char* textA, int32_t x, int32_t y, int32_t n1,
                           int32_t n2, int32_t n3, const char* parameters, const char* textB);
const char* CommandWithText(const char* verb, const char* text);
const char* CommandWithValue(const char* verb, ClientValue value);
const char* VerbCommandText(const char* verb);
bool ClientMapIcons(const char* map, MapIcon** entries, uint32_t* count, int32_t rebuild, int32_t textMode);
// The drawing items of one value: (image id, layer) pairs in drawing order.
void ClientDrawValueItems(ClientValue v, std::vector<std::pair<uint32_t, float>>* items);
// Display names, sorted, with their panel categories; the texts stay the producer's.
uint32_t UsableCommandTexts(InlineArray<const char*>* names, InlineArray<const char*>* categories);
uint32_t ContextCommandTexts(ClientValue v, InlineArray<const char*>* names, InlineArray<const char*>* categories);
uint32_t PanelCommandTexts(InlineArray<const char*>* names, InlineArray<const char*>* categories);
