// The client's appearances (the visual states the server numbers and sends once), the images
// attached to mobs, objs, areas and turfs, the moving effects, verb placeholders, and the usage
// sweep that frees what nothing refers to any longer. The message handlers, the drawing code, the
// stat panels and the parser use them.
#pragma once

#include <cstdint>

#include "libvorn/client/clientvalue.h"

struct ClientScreenLoc;
struct TextMovie;
struct ClientVerb;

// The appearance's state flags.
inline constexpr uint8_t kAppearanceUnreferenced = 0x01;
inline constexpr uint8_t kAppearanceRequested = 0x02;   // asked of the server
inline constexpr uint8_t kAppearancePending = 0x04;     // not defined yet
inline constexpr uint8_t kAppearanceLive = 0x08;        // marked by the sweep
// Bits of the flag word as received that the client reads.
inline constexpr uint32_t kAppearanceOwnDir = 0x200;        // its directions replace the atom's
inline constexpr uint32_t kAppearanceStateSet = 0x10000;    // its icon state replaces an inherited one
inline constexpr uint32_t kAppearanceOverride = 0x40000;    // an image that covers what was drawn before
// The icon's direction count, before it is known.
inline constexpr uint8_t kDirCountUnknown = 255;

// One entry of ClientAppearanceTable, indexed by the server's 32-bit appearance id. Texts and
// arrays are owned (malloc'ed); ClientFreeAppearance frees them.
struct ClientAppearance {
  uint32_t id;
  char* name;
  char* description;
  ClientScreenLoc* screenLoc; // converted screen location, none without one (new/delete)
  uint32_t icon;              // resource index, 0xFFFF none
  char* iconState;
  TextMovie* textMovie;       // the character-cell picture when the world uses text
  uint16_t overlayCount;
  uint32_t* overlays;
  uint16_t underlayCount;
  uint32_t* underlays;
  uint8_t dirCount;           // directions of its icon, cached on first use (kDirCountUnknown)
  uint8_t dir;                // full direction, 2 by default
  uint8_t cardinal;           // the cardinal direction derived from it
  uint8_t range;              // the first setting (signed when read)
  uint8_t invisibility;       // the second setting
  uint8_t luminosity;         // the third setting
  uint32_t flags;             // the flag word as received
  int16_t pixelX, pixelY, pixelZ;
  uint16_t glideSize;
  float layer;                // -1 not set
  uint16_t verbCount;
  uint16_t* verbs;
  uint32_t resource;          // one further resource id, 0xFFFF none
  uint8_t refKinds[3];        // 2: refIds holds an appearance id
  uint32_t refIds[3];
  uint32_t createdTick;
  uint32_t usedTick;
  uint8_t state;              // kAppearance... state flags
};

// One image on a thing. Slots are reused: a free slot has key 0xFFFF. Each list (a mob's, an obj's,
// an area's, a turf cell's or the orphan list) runs in ascending order number with both links.
struct ClientImage {
  uint32_t key;               // the server's image key, 0xFFFF free
  uint32_t appearance;
  uint8_t ownerKind;          // 1 mob, 2 obj, 12 area, 3 turf by position, 15 turf by map index
  uint32_t owner;
  uint32_t startTick;
  float startTime;
  uint32_t order;             // from a counter that grows by one per new image
  uint32_t next, prev;        // slots, 0xFFFF none
};

// One effect travelling between two positions (message 37).
struct ClientMovingEffect {
  uint32_t appearance;        // 0xFFFF none
  uint8_t ownerKind;          // 1 mob, 2 obj, 12 area, 21 appearance, 0 none
  uint32_t owner;
  float x, y;                 // position in cells
  uint16_t targetX, targetY;
  uint8_t dir, shownDir;
  uint32_t startTick;
  float startTime;
};

// The sweep's counters.
extern uint32_t ClientAppearancesSinceSweep;
extern uint32_t ClientIconsSinceSweep;        // the icon loader counts here
extern uint32_t ClientAppearancesCreated;

// ---- appearances ----
// Fills a new entry with its defaults (pending placeholder of that id, created now).
void ClientAppearanceInit(ClientAppearance* a, uint32_t id);
// Creates the entry (replacing none: the slot must be empty) and answers it; none for 0xFFFF, an id
// out of range or no memory. May run the sweep at once when many were created since the last one.
ClientAppearance* ClientNewAppearance(uint32_t id);
// A reference to an id: an existing entry loses its unreferenced flag; a missing one is created as
// a placeholder and the state is marked dirty. 0xFFFF is ignored.
void ClientWantAppearance(uint32_t id);
// Frees the entry of index and empties its slot.
void ClientFreeAppearance(uint32_t index);
void ClientSetKeyedAppearance(uint32_t key, uint32_t id);
void ClientKeyedAppearancesClear();
// The appearance value remembered for a key, or the null value.
ClientValue ClientKeyedAppearanceValue(uint32_t key);
// Texts of an appearance, falling back to fallbackId's while it is pending; "" when none.
const char* ClientAppearanceName(uint32_t id, uint32_t fallbackId);
const char* ClientAppearanceDesc(uint32_t id, uint32_t fallbackId);
const ClientScreenLoc* ClientAppearanceScreenLoc(uint32_t id, uint32_t fallbackId);
// The obj's displayable appearance: its current one, or while that is missing or pending its shown
// one, else none.
ClientAppearance* ClientObjAppearance(uint32_t obj);
uint8_t ClientObjAppearancePending(uint32_t obj);
// 0 for 0xFFFF; 1 past the table or for an empty slot; else the pending bit.
uint8_t ClientAppearancePending(uint32_t index);
uint8_t ClientMobAppearancePending(uint32_t mob);
uint8_t ClientAreaAppearancePending(uint32_t area);
// Of a mob, obj or area (value type 1, 2 or 12): its current appearance when that exists and is
// defined, else its shown one when that exists, else 0xFFFF.
uint32_t ClientShownAppearance(uint8_t type, uint32_t index);

// The entry of index when it exists and is defined, else fallback's (none beyond the table).
ClientAppearance* ClientAppearanceOrFallback(uint32_t index, uint32_t fallback);
uint32_t ClientAppearanceIdOrFallback(uint32_t index, uint32_t fallback);
// 0xFFFF when tick is the current tick; index when it names a defined appearance; else fallback.
uint32_t ClientEffectiveAppearance(uint32_t fallback, uint32_t index, uint32_t tick);
// ((flag bits 14-15) + 1) mod 4 of the appearance, or of the fallback; 1 when neither exists.
uint8_t ClientAppearanceHighPair(uint32_t index, uint32_t fallback);

// ---- verbs ----
void ClientInitVerb(ClientVerb* verb);
// Creates the placeholder of id (requested and pending) and answers it; none for 0xFFFF.
ClientVerb* ClientNewVerb(uint16_t id);
// A reference to a verb id: created as a placeholder when missing (state marked dirty).
void ClientRefVerb(uint16_t id);

// ---- images ----
void ClientAddImage(uint32_t key, uint32_t appearance, uint8_t ownerKind, uint32_t owner);
void ClientMoveImage(uint32_t key, uint32_t appearance, uint8_t ownerKind, uint32_t owner);
void ClientRemoveImage(uint32_t key);
// The slot of a key, 0xFFFF when unknown.
uint32_t ClientImageSlotOfKey(uint32_t key);
ClientImage* ClientImageAt(uint32_t slot);
// The image of a key; none for 0xFFFF or an unknown key.
ClientImage* ClientImageById(uint32_t key);
// The owner of the image in slot as a value (the null value for a free slot).
ClientValue ClientImageValue(uint32_t slot);
// Moves the images waiting for (type, id) from the orphan list into its owner's list.
void ClientAdoptImages(uint8_t type, uint32_t id);
// Moves the images of a list, from its head on, into the orphan list; the head becomes 0xFFFF.
void ClientOrphanImages(uint32_t* head);
// The turf images grouped by view cell (draw width x draw height heads) and by cell record.
void ClientRegroupTurfImages();
extern uint32_t ClientOrphanImageHead;
extern bool ClientTurfImagesRegroup;
// The head of the turf image list of view cell (vx, vy), 0xFFFF outside the grid.
uint32_t ClientTurfImageHead(int vx, int vy);
void ClientFreeImages();

// ---- moving effects ----
void ClientMovingEffectInit(ClientMovingEffect* effect);
// A new record in the first empty slot (or one more slot); none when out of memory. *index gets
// its slot.
ClientMovingEffect* ClientNewMovingEffect(uint16_t* index);
void ClientFreeMovingEffect(uint16_t index);
void ClientFreeMovingEffects();

// ---- lists ----
// Skips skip nodes of the list at *head and unlinks and frees the next count (fewer at its end).
void RemoveListRange(ClientValueNode** head, uint32_t skip, uint32_t count);

// ---- the sweep ----
// Marks a value as in use: mob and obj flag 0x08, area 0x04, appearance live with its use tick now
// (kept when it was marked already). Other types and ids outside the tables are ignored.
void ClientMarkInUse(uint8_t type, uint32_t id);
void ClientMarkAllMobsNew();
void ClientMarkAllAppearancesRequested();
// Frees whatever nothing refers to any longer and tells the server the appearances it dropped.
void ClientSweepUnused();
// Message 115 (u16 or u32 ids by the id width, nothing else), only for setupVersion above 280:
// every appearance the sweep left unmarked is freed and its id sent; nothing is sent without one.
void ClientSendReleasedAppearances();
// Frees every client table (leaving a world).
void ClientClearTables();
