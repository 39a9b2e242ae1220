// The messages sent to one client at a time: the description of an appearance with everything it
// depends on (message 38, each id once per client), forgetting a thing, the dialogs and queries
// the built-in procs put to a player; and the small client helpers of keys, genders, the stat
// object and debug texts. Every sender does nothing for a missing client record; the dialog
// senders answer whether the record still exists after sending.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

class NetMsg;
class StringEditor;

// Message 38 unless the client knows the id (force sends it again); the appearances it names are
// sent first, without force. forThing marks the description sent for an obj, mob or area: the
// flag word then carries 0x200 (the interned record is not changed). An id that names no
// appearance sends message 199 instead.
void SendAppearanceToClient(uint16_t index, uint32_t appearance, bool force, bool forThing = false);
// Message 199 for an obj or a mob (nothing for anything else).
void SendForgetThing(uint16_t index, Value v);
// The bytes the link holds unsent for the client (0 without a link).
uint32_t ClientUnsentBytes(uint16_t index);

// The dialogs: 95 a choice among names, 98 the argument prompt (answered by 98; title, default
// and message, then its argument definition as in a verb's: the type mask, the kind (a list
// mode: 0x10, 0x40) and the range), 146 a three-button alert, 152 a note to graphical clients,
// 157 a flag, 168 and 177 two texts (SendWinSet, SendWinClone), 169 a query (answered by 169;
// oneText sends the byte 1 form), 178 a text and a byte.
bool SendChoicePrompt(uint16_t index, uint32_t key, const char* text, const char* const* names, uint16_t count,
                      const char* last);
bool SendInputPrompt(uint16_t index, const char* title, const char* defaultText, const char* message, uint32_t typeMask,
                     uint8_t kind, uint8_t range, uint32_t key);
bool SendAlert(uint16_t index, uint32_t key, const char* text, const char* title, const char* const buttons[3]);
bool SendGraphicalNote(uint16_t index, uint32_t word, const char* text);
bool SendFlagMessage(uint16_t index, uint32_t word, uint8_t flag);
bool SendWinSet(uint16_t index, const char* first, const char* second);
bool SendWinClone(uint16_t index, const char* first, const char* second);
bool SendQuery(uint16_t index, const char* first, const char* second, uint32_t key, bool oneText);
bool SendTextByte(uint16_t index, const char* text, uint8_t byte);

// The bodies of the shared messages 37 (a missile from start to target, drawn with the
// appearance) and 108 (a flick of an icon or icon state on a target), built into msg; false, with
// msg to be dropped, when a part has no form (37: either end on no turf).
bool BuildMissileMessage(NetMsg* msg, uint32_t appearance, const Value& start, const Value& target);
bool BuildFlickMessage(NetMsg* msg, const Value& icon, const Value& target);

// The id-run writer of the map updates: ids as u32, a run of equal ids as the id, 0xFFFFFFFF and
// a byte b for b + 2 copies in all. last and count carry the run between calls (0xFFFF and 0 at
// the start of a stream).
void PutRunLengthId(NetMsg* msg, uint32_t id, uint32_t* last, uint32_t* count);

// The key (string id) of a client, a text or a mob; 0xFFFF for anything else. The canonical key
// likewise (a text's canonical form).
uint32_t KeyOfValue(const Value& v);
uint32_t CanonicalKeyOfValue(const Value& v);
// The gender (predefined name 88-91) after the '|' of a login text, which is cut there.
uint32_t GenderFromLoginText(char* text);
// The value's text for administrators' pages, as a debug link for things; markup in the text is
// escaped.
void DescribeValueWithLink(const Value& v, StringEditor* out);
// The stat panel shown (the stat object's setter is declared with the session services).
void SetClientStatPanel(uint16_t index, const char* text);
// Every client's view is recomputed at its next update (the appearances in use changed).
void MarkAllClientViewsChanged();
// Every client's view rebuilt and resent.
void RefreshAllClientViews();
