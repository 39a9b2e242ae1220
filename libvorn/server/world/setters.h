// The writers of an atom's visual variables. An appearance is shared by every atom that looks the
// same, so a setter never edits one: it copies the atom's current appearance, changes the field,
// interns the copy and, when the id differs, installs it with SetLocsAppearance, which also
// flags the clients that must redraw. The atom is named by a type code and an id; the list views
// of an atom (its verbs, overlays, underlays) name the atom itself.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

// Installs the appearance on the atom. A missing obj, mob, area, client or image is the runtime
// error "bad obj" (...); any other code a BUG line.
void SetLocsAppearance(uint8_t code, uint32_t id, uint32_t appearance);

// Field setters; a text field takes a string id (0xFFFF for none).
void SetAtomName(uint8_t code, uint32_t id, uint32_t text);
void SetAtomDesc(uint8_t code, uint32_t id, uint32_t text);
void SetAtomSuffix(uint8_t code, uint32_t id, uint32_t text);
void SetAtomText(uint8_t code, uint32_t id, uint32_t text);
void SetAtomIconState(uint8_t code, uint32_t id, uint32_t text);
// A resource Value gives its index; anything else the icon it stands for, or none.
void SetAtomIcon(uint8_t code, uint32_t id, const Value& icon);
// The empty text (id 0) clears it; a non-zero own dir of an obj or mob is kept as a given dir.
void SetScreenLoc(uint8_t code, uint32_t id, uint32_t text);
void SetAtomInvisibility(uint8_t code, uint32_t id, int8_t invisibility);
void SetAtomLuminosity(uint8_t code, uint32_t id, int8_t luminosity);
void SetAtomInfraLuminosity(uint8_t code, uint32_t id, int8_t luminosity);
void SetAtomLayer(uint8_t code, uint32_t id, float layer);
void SetPixelStepSize(uint8_t code, uint32_t id, uint16_t size);
// SetAppearanceFlags' rule for mask and value on the atom's appearance.
void SetAppearanceFlagVar(uint8_t code, uint32_t id, uint32_t mask, uint32_t value);
void SetAtomDir(uint8_t code, uint32_t id, uint8_t dir);
void SetPixelX(uint8_t code, uint32_t id, int16_t value);
void SetPixelY(uint8_t code, uint32_t id, int16_t value);
void SetPixelZ(uint8_t code, uint32_t id, int16_t value);
void SetMouseOverPointer(uint8_t code, uint32_t id, const Value& pointer);
void SetMouseDragPointer(uint8_t code, uint32_t id, const Value& pointer);
void SetMouseDropPointer(uint8_t code, uint32_t id, const Value& pointer);

// Verbs are proc ids: Add takes only a proc Value and puts it in front (true when it is there
// afterwards); Remove takes a proc Value or a text naming a proc's path (true when it changed).
bool AddAtomVerb(uint8_t code, uint32_t id, const Value& proc);
bool RemoveAtomVerb(uint8_t code, uint32_t id, const Value& proc);
// The item is the displayed appearance of the atom (item code, item id); true when the atom's
// appearance changed. An array already holding 65535 items takes no more.
bool AddAtomOverlay(uint8_t code, uint32_t id, uint8_t itemCode, uint32_t itemId);
bool RemoveAtomOverlay(uint8_t code, uint32_t id, uint8_t itemCode, uint32_t itemId);
bool AddAtomUnderlay(uint8_t code, uint32_t id, uint8_t itemCode, uint32_t itemId);
bool RemoveAtomUnderlay(uint8_t code, uint32_t id, uint8_t itemCode, uint32_t itemId);

// A run-time proc entry: a copy of the proc with another name and desc (0xFFFF keeps the
// proc's own), shared with an equal entry made before; added as a verb of the destination
// unless that is null-like. 0xFFFF when the proc is missing or the table is full.
uint16_t NewVerbProc(uint16_t proc, const Value& destination, uint32_t name, uint32_t desc);

// The variable writer's side: writes one visual variable (a predefined name id) of the atom,
// converting the written value as the setters expect. False when the variable is none of them.
// gender takes only "neuter", "male", "female" or "plural" (else the runtime error "bad gender").
bool WriteAppearanceVar(uint8_t code, uint32_t id, uint32_t var, const Value& value);
