// The start of an admitted client (settings, resource list, world setup and information, the
// client's New), the default client New that gives a player its mob, the per-tick update pass
// as far as text clients need it, and the typed command line of message 58.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

class NetMsg;
struct Link;

void StartClient(uint16_t index);
// Message 59, the client settings.
void SendClientSettings(uint16_t index);
// The world's tile-movement flags of message 59 (255 at every world start; bit 0x40 goes when a
// thing first moves off the tile grid).
uint8_t& TileMovementFlags();
// Message 14 with the world resources from the client's count on; true when it was not empty.
bool SendResourceList(uint16_t index);
void SendWorldSetup(uint16_t index);
void SendWorldInfo(uint16_t index);
void SendCommandPrompt(uint16_t index);
void SendMousePointer(uint16_t index);
// The world's defaults of a client applied again when the world starts or reboots.
void ResetClientForWorld(uint16_t index);
// The built-in New of a client: finds or makes the mob of its key and binds it (the mob Value,
// counted, or null). The completion, when given, gets the same Value.
Value ClientNew(uint16_t index, uint32_t topic, void (*completion)(Value, void*), void* data);
