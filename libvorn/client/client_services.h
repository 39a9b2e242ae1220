// Services of later parts of the client engine and of the client console and links that the
// engine core calls: the engine's parts (map view, appearances, animation, stat panels, resources,
// scripts, state report) and the console's (states, prompts, key store, world link, hub link).
// Each is defined by the part that owns it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "libvorn/client/cappear.h"
#include "libvorn/client/clientvalue.h"
#include "libvorn/client/cmap.h"

class NetMsg;

// ---- values of the world link and the connection, read by the engine ----
extern uint8_t ClientWideIds;          // ids travel as u32 (the hello said so)
extern uint32_t ClientServerVersion;   // the server's protocol version from its hello
extern uint16_t setupVersion;          // the world connection's layout version (message 59)
extern uint32_t infoVersion;           // message 114's last field
extern uint8_t userFlags, allowedFlags, effectiveFlags;   // the media masks; effective = user & allowed

// ---- console states ----
struct ConsoleStateRow {
  const char* name;
  uint8_t echo;
  uint8_t noContext;
};
inline constexpr int kConsoleStateCount = 16;
extern ConsoleStateRow ConsoleStateTable[kConsoleStateCount];
extern uint8_t ConsoleState;       // 0..15
// World states: 3 (world link), 10 (telnet), 13 (IRC).
inline bool ConsoleInWorldState() { return ConsoleState == 3 || ConsoleState == 10 || ConsoleState == 13; }
// The context text of a state: first key name, last address, input prefix, head prompt answer,
// IRC prefix; none for the other states.
const char* ConsoleStateContext(uint8_t state);
const char* WorldPromptName();
const char* HeadPromptMessage();
const char* HeadPromptTitle();
uint8_t HeadPromptEcho();

// ---- world link and hub link ----
// Frames and sends a message on the world link; drops it when no link is open. Tests capture
// every message through the seam below instead.
void ClientSendMsg(NetMsg* msg);
// When set, ClientSendMsg hands each message to it and sends nothing.
extern void (*ClientSendCapture)(NetMsg* msg);
bool ClientLinkExists();
bool ClientLinkIsUp();
void ClientLinkRequestClose();
void ClientLinkAbortTransfers();
void ClientLinkDestroy();
void ClientNoteLinkWorked();        // the connection's linkWorked flag
void ClientNoteInputSent();         // the connection has sent input
void HubLinkGoOffline();
bool HubLinkBusy();                 // pager on or requests queued
void HubLinkPrintQueue();
void CreateClientHubLink();
void DestroyClientHubLink();
// Relays a notice to the pager through the hub link's proxy pager; its result.
int32_t PagerRelayText(const char* text, const char* second, uint8_t flag);
void ClientKeyStoreClose();
void ClientKeyStoreReset();
void ConsoleShutdown();
// Frees every queued prompt with its pending texts, the client's own questions too (a world's
// reset; prompts.cpp).
void ConsoleFreePendingPrompts();
void ApplyStoredClientOptions();

// ---- engine parts ----
void ClientAnimateTick();
extern uint8_t ClientMapGeometryChanged;   // the tick recomputes the geometry when set
void ClientUpdateViewGeometry();
void AdvanceMovingEffects();
void RefreshPanelCommands();
void RefreshStatLines();
void ClientUpdateMouseCursors();
void ClientCheckFarAtoms();
void ClientSendStateReport();
void ClientOpenResourceCache();
void ClientCloseResourceCache();
void ClientFreeResourceTable();
void ClientClearStatPanels();
void ClientScriptFree();
// The alias's category; false when the alias does not exist.
bool ClientAliasCategory(uint16_t alias, const char** category);
void ClientResetDrawLists();
void ClientFreeCommandBuffer();

// ---- services the map, appearance and entry code calls ----
typedef void (*ClientMarkFn)(uint8_t type, uint32_t id);
// Flicks: frees flick index (an index past the table is ignored); every live flick's appearance,
// overlays and underlays through mark.
void ClientFreeFlick(uint32_t index);
void ClientFlicksMark(ClientMarkFn mark);
// The gliding list.
void GlideListReset();
void GlideListAdd(ClientValue value);
void GlideListRemove(ClientValue value);
// Icons of the resource table: the directions an icon shows (255 while not known yet); the
// sweep's use marks; the unload of icons loaded but unused for at least idleTicks ticks.
uint8_t ClientIconDirCount(uint32_t icon);
void ClientIconClearUseMarks();
void ClientIconMarkUsed(uint32_t icon);
void ClientUnloadIdleIcons(uint32_t idleTicks);
// Every appearance id of every appearance list through mark.
void ClientAppearanceListsMark(ClientMarkFn mark);
// The frees of leaving a world that belong to the animation and resource parts: every icon movie
// with its frames and the icon-state tables, every appearance list, the pending flicks.
void ClientFreeIconMovies();
void ClientFreeAppearanceLists();
void ClientFreePendingFlicks();
// The stat panels: the stat object, the second fixed line's value, and every value they hold
// through mark.
ClientValue StatObject();
ClientValue SecondStatValue();
void MarkStatValues(ClientMarkFn mark);
// Every value of the screen list through mark.
void ScreenListMark(ClientMarkFn mark);
// The drawing items of one value appended to items (seen, sight, depth group as the map view
// passes them); what the drawing answers, else 0.
struct DrawItem;
uint32_t ClientDrawValue(ClientValue v, WideInlineArray<DrawItem>* items, uint8_t seen, uint32_t sight,
                         uint16_t depthGroup);
// The size of an icon of the resource table (the default icon size for 0xFFFF).
void ClientIconSize(uint32_t icon, uint16_t* width, uint16_t* height);
// The image a mob (obj) shows and its icon state name (none when it has none).
uint32_t MobImageId(uint32_t mob, const char** stateName);
uint32_t ObjImageId(uint32_t obj, const char** stateName);
// Hands the font of a resource index to the front end.
void ClientDeliverFont(uint32_t index);
// The web-resource code: the resource index of a URL (0xFFFF none), serving the requests that
// wait for it.
void SetUrlResourceIndex(const char* url, uint32_t index);
// Fetches the world's resource cache from a resource server address.
void FetchSupplementalCache(const char* address);

// The player's surroundings as the atom messages set them: the player's mob, the eye value and
// the client appearance (whose first reference holds the mouse pointers).
extern uint32_t ClientPlayerMob;
extern ClientValue ClientEyeValue;
extern uint32_t ClientAppearanceId;

// ---- engine parts the console calls ----
// Runs a client script file (path) or text; reload clears the earlier definitions first.
const char* ClientRunScript(const char* path, const char* text, bool reload, bool fromServer = false);
// Whether the client script holds definitions.
bool ClientScriptHasItems();
// A telnet link is up: the script's password trigger, world prompt name and input prefix apply.
void ClientTelnetScriptHooks();
// The client's resource cache (none while it is not open).
class ResourceCache;
class FileSender;
ResourceCache* ClientResourceCacheObject();
// Writes the cache entry of a resource id out to a file; false when it cannot.
bool ClientWriteCacheEntry(uint32_t id, const char* path);
// Merges a resource cache file into the client's cache (crsccache.cpp). A cache a world pushed is
// outside input (fromServer): each entry must hash to its id, else it is dropped. The FILE stays
// the caller's; false when the client's cache is closed or the file is no cache.
bool ClientMergeCacheFile(FILE* file, bool fromServer = true);
// A resource download (message 158, or a pushed resource) ended: its entry's flags, and on
// success the resource is used, else dropped from the required list.
void ClientResourceArrived(FileSender* download);
// A verb-argument file upload (message 31) failed: the pending command goes without its files.
void ClientUploadFailed();
// The display name of a mob (its appearance's name), none when unknown.
const char* ClientMobDisplayName(uint32_t mob);
// Makes sure the client has an entry for the mob.
void ClientEnsureMob(uint32_t mob);
// The stat panels' current object becomes the player's mob.
void StatPanelsShowPlayer();
// Runs a received file of the resource cache by its action (an evaluated icon, a page, a
// script...).
void RunCacheFile(uint32_t resource, uint8_t action, const char* path);
// Compiles a text's macros (client mode) into *compiled (malloc'ed); 1 on success, else 0 with
// *error (malloc'ed) the compiler's message.
int ClientCompileText(const char* text, char** compiled, char** error);

// ---- engine parts the typed-command parser calls ----
struct CommandCandidate;
struct ArgNode;
class CommandAlias;
template <class T, class SizeT> class BasicInlineArray;
// Appends the commands whose names the match accepts for word: script aliases, then verbs the
// player's access reaches, then (flags bit 0 clear) the console's world commands; sorted by the
// token order.
void CollectCommandMatches(bool (*match)(const char* typed, const char* name), const char* word,
                           BasicInlineArray<ClientValue, uint16_t>* out, uint8_t flags);
// The completion text of one argument word from its candidate tokens, or none.
const char* CompleteArgument(const char* word, const ClientValue* list, uint16_t count, uint32_t dotIndex);
// While non-zero, completion candidates go to the front end and no text comes back.
extern uint16_t FrontEndCompletionCount;
// Appends the description of one argument (type bits, list kind) to a growable buffer; with a
// label cursor the next label of a description's list is written instead when there is one.
void VerbArgTypeText(uint32_t types, uint8_t listKind, char** buffer, uint16_t* capacity, uint16_t* length,
                     const char** label);
// The tokens a file, icon or sound argument allows for word (quote: the quote character assumed).
void ClientFileArgTokens(bool (*match)(const char* typed, const char* name), const char* word, uint32_t types,
                         BasicInlineArray<ClientValue, uint16_t>* tokens, char quote);
// Sends a command record the console built (kind 2 a verb with its source and arguments, 0 and 1 moves,
// 3-8 mouse commands; code the verb id or the console code) or a prompt's answer
// through the command queue; the queue's result.
bool SubmitConsoleRecord(uint16_t kind, uint16_t code, ClientValue source, const ArgNode* args, uint16_t argCount,
                         bool immediate);
bool SubmitParsedPromptAnswer(const ArgNode* arg, uint32_t promptId);
// The parameter queries of a verb's argument (messages 57 and 63): the mask's count byte and low
// 12 bits, the verb's source, the arguments before the one asked about, the typed word.
void ClientSendArgCheck(uint8_t count, uint32_t mask, ClientValue source, const ArgNode* args, uint16_t argCount,
                        const char* word);
void ClientSendArgExpand(uint8_t count, uint32_t mask, ClientValue source, const ArgNode* args, uint16_t argCount,
                         const char* text);
// The console's world commands whose names the match accepts for word (type 5), by state; a free-text
// reference (type 7) for an empty result in the text-link states.
void CollectWorldCommands(bool (*match)(const char* typed, const char* name), const char* word,
                          BasicInlineArray<ClientValue, uint16_t>* out, bool skip);
