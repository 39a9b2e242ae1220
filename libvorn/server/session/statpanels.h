// A player's stat panels: the client's Stat proc names panels (statpanel) and lines (stat); each
// pass is matched line by line against what the client was last sent, and the differences go out
// in one message 106. The per-tick update starts the passes; the interpreter's stat instructions
// feed them (ClientStatPanel and ClientStatLine, declared with the session services).
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

struct Link;

// One line of the shown panel. The slot holds a reference on its name, value and appearance.
struct StatSlot {
  uint32_t name = 0xFFFF;         // string id; 0xFFFF an unnamed line
  Value value = kNullValue;
  uint32_t appearance = 0xFFFF;   // of the value; 0xFFFF for a text and values without one
  uint32_t flags = 0;             // kStatSlotChanged, kStatSlotSeen
};
inline constexpr uint32_t kStatSlotChanged = 0x1;
inline constexpr uint32_t kStatSlotSeen = 0x2;

// Starts a pass: the client's Stat runs (usr its mob, src the client) and SendStatUpdate
// completes it; nothing while a pass is running (Stat may sleep).
void RunClientStat(uint16_t index);
// A line for the panel: kept only when the panel is the shown one; a nameless list line shows its
// elements one by one. Outside a pass: runtime error "unexpected stat".
void ClientStat(uint16_t index, uint32_t panel, uint32_t name, Value value);
// Registers the panel in the running pass.
void AddStatPanel(uint16_t index, uint32_t panel);
// The slot for the next line named name (0 and 0xFFFF: unnamed) in the running pass, inserted at
// the cursor when no later slot has the name; none at the limit of 65535 lines.
StatSlot* GetStat(uint16_t index, uint32_t name);
// The completion of a pass: drops the panels it did not name, re-runs Stat once when the shown
// panel vanished, and sends message 106 when anything changed.
void SendStatUpdate(uint16_t index);
// Frees the slot and moves the later ones down.
void RemoveStatSlot(uint16_t index, uint16_t slot);
// Drops every line (the shown panel changes); the selection is sent again.
void ClearStatSlots(uint16_t index);
// ClearStatSlots, the panel names, the current and the shown panel (ClearStatPanels is declared
// with the client handlers); ReleaseStatPanels does the same on a record being cleared.
void ReleaseStatPanels(Link* r);
// Whether one of the shown panel's lines holds v (the client was shown it).
bool StatSlotsHold(const Link* r, const Value& v);
