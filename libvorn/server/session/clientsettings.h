// The client variables that world code writes on a player's record (interface settings, screen
// objects, perspective, preload) and what the built-ins read of it (the hub's parameter text),
// with the initial view state of a record and its release. Each setter does nothing for a missing
// record and resends the client settings when a value changed.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

struct Link;

// The view, eye and settings fields of a new or cleared record from the loaded world's defaults;
// their release (what they hold dropped) before a clear.
void InitClientViewState(Link* r);
void ReleaseClientViewState(Link* r);
// The world's defaults applied again to the record's view size, lazy box, dir, interface settings
// and preload (a client entering the world).
void ApplyWorldClientDefaults(uint16_t index);

void SetClientShowBanner(uint16_t index, uint8_t on);
void SetClientShowMap(uint16_t index, uint8_t on);
void SetClientShowVerbPanel(uint16_t index, uint8_t on);
void SetClientShowPopupMenus(uint16_t index, uint8_t on);
void SetClientMacroMode(uint16_t index, uint8_t on);
void SetClientPerspective(uint16_t index, Value v);
void SetDefaultVerbCategory(uint16_t index, uint32_t text);   // string id or 0xFFFF
void SetPreloadRsc(uint16_t index, Value v);
// Adds an obj or mob to the client's screen (false for anything else); removes one.
bool AddScreenObject(Value v, uint16_t index);
void RemoveScreenObject(Value v, uint16_t index);
// The hub parameter text of a player: with value, 1 when the item name lists it among its
// elements; without (out given), 1 and *out the elements joined by ';' (malloc'ed). 0 when the
// item is absent (or the client is no graphical one), -1 when there is no parameter text.
int ClientParamLookup(uint16_t index, const char* name, const char* value, char** out);
// The medals the hub told of a player for one hub path (the parameter text above): -1 when the
// client holds no such text; else, with a medal name, 1 when it is held and 0 when not; without
// one, 1 and *list the medals joined by ';' (malloc'ed), or 0 and no list when there are none.
int ClientCachedMedal(uint16_t index, const char* hubPath, const char* medal, char** list);
// The hub's new parameter text of a player: "key name", blanks, the text. Every connected client
// whose canonical key is the key name's takes the text.
void StoreHubParamsOfKey(const char* text);

// Message 59, the client settings (sent by the client start-up unit).
void SendClientSettings(uint16_t index);
