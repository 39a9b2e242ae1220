// Where a verb's source and a thing argument of a typed command may be: distances from the
// player, reach by list kind and range, the things that carry a verb, the source a verb finds by
// itself, the commands that can be offered as usable, and the order of a word's tokens. Reads the
// client's copy of the world and the map view's position queries; sends nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "libvorn/client/clientvalue.h"
#include "libvorn/client/parserrecord.h"
#include "libvorn/utils/inlinearray.h"

class CommandAlias;

// The check a place must pass: an argument definition's {type bits, range, list kind}, or a verb's
// {0x2000 when privileged, its range, its source kind}.
struct PlaceCheck {
  uint32_t flags;     // bit 0x2000: privileged (the visibility tests are skipped)
  uint8_t range;      // cells; 125 half the view around the player, 126 around the view center
  uint8_t listKind;
};

// A word matcher of the command-word helpers (typed text, name).
typedef bool (*CommandMatchFn)(const char* typed, const char* name);

// The check of a verb (privileged when its access level is set and the player's invisibility
// sight level reaches it).
PlaceCheck VerbPlaceCheck(uint16_t verb);

// Whether the thing is listed at map cell (x, y) with the sight flags (0x10 every turf and area,
// 0x4 every mob, 0x8 every obj count as present).
bool ThingAtCell(ClientValue thing, int x, int y, uint32_t sight);
// The distance (dx, dy) of a thing from a player occupying (x, y)..(x2, y2): -1 the player, the
// inventory and the client; 0 overlapping or in the eye's contents; 127 not found on the map.
void ThingDistance(ClientValue thing, uint32_t sight, int x, int y, int x2, int y2, int* dx, int* dy);
// The same from the player's own cells (the eye's cell to the far cell of the player's icon),
// sight flags 1; the larger of the two distances as a signed byte.
int ThingDistanceFromPlayer(ClientValue thing);
// minimum <= dx, dy <= the range (125 half the view, 126 the same around the view center).
bool InRange(ClientValue thing, uint32_t sight, int minimum, uint8_t range);
// The thing's index among the things listed at its view position (searched from the last), -1.
int16_t ThingCellOrder(ClientValue thing);
bool SourceAdmits(ClientValue thing, const PlaceCheck& check);

// The client script's alias (25) or macro (26) a command names, none when missing; the count of
// that kind.
const CommandAlias* ScriptCommandRecord(ClientValue command);
uint16_t ScriptCommandCount(uint8_t type);

// Whether the thing's appearance lists the verb.
bool ThingCarriesVerb(ClientValue thing, uint16_t verb);

// Appends a token for every thing of the definition's kinds whose display name the match accepts
// for the word and that passes the definition's place check.
void CollectArgThings(CommandMatchFn match, const char* word, uint32_t types, const PlaceCheck& check,
                      InlineArray<ClientValue>* out);
// Appends the things around the player that carry the verb (command), whose name the match accepts
// and that pass the verb's check: mobs, objs, view cells, the eye's area; stops at limit (0 none).
void CollectVerbSources(CommandMatchFn match, const char* word, ClientValue command, InlineArray<ClientValue>* out,
                        uint32_t limit);
// Whether the verb's source can be found without being named.
bool VerbSourceFindable(ClientValue command);
// The source a verb finds by itself, or the null value.
ClientValue ImplicitVerbSource(ClientValue command);
// When the verb's source is findable: the source and state 0x300, or state 0x400 and failWord.
void SetImplicitSource(CommandCandidate* candidate, const char* word);
bool CommandUsable(ClientValue command);
// The verbs offered for an empty word whose source is found by itself, in the order offered.
void UsableCommands(std::vector<ClientValue>* out);
// The usable commands the verb panels list, in the order offered.
void PanelCommands(std::vector<ClientValue>* out);

// The token order: the better name match with the word first, then the thing nearer the player.
// The word compared with is the one given to SortTokens.
int CompareTokens(ClientValue a, ClientValue b);
// Sorts count tokens by CompareTokens against word (a stable order is not promised).
void SortTokens(const char* word, ClientValue* tokens, uint32_t count);
