// Front-end actions that become console input: steps, walks and verb buttons entered as typed
// lines, and the ready-made command texts a front end puts into its input line. The texts are
// built in one process-wide command buffer, valid until the next text is built.
#pragma once

#include <cstdint>

#include "libvorn/client/clientvalue.h"

// The direction command for the direction bits in a world state (".center" for 0), else none.
const char* DirectionCommandName(uint8_t direction);
bool StepCommand(uint8_t direction);
bool WalkCommand(uint8_t direction);
bool RunVerbText(const char* verb);
const char* VerbCommandText(const char* verb);
const char* CommandWithText(const char* verb, const char* text);
bool CommandAcceptsValue(const char* verb, ClientValue value);
// None outside a world state or when the verb does not take the value.
const char* CommandWithValue(const char* verb, ClientValue value);
const char* StatCommandText(ClientValue value);
// The command of an address-history entry: its key name and address; none without the entry.
const char* UrlHistoryCommand(uint32_t index);
// The text of CommandWithValue for the match index d that the parser gave.
const char* CommandTextForMatch(const char* verb, ClientValue value, uint32_t d);
void ClientFreeCommandBuffer();
// Tests: when set, the lines these actions enter go here (its answer returned) instead of the
// console.
extern bool (*ClientActionLineCapture)(const char* line);

// The typed-command parser's answer for a verb text applied to a thing: the index of the match
// among the things of that name, 0xFFFF when the command does not take it.
uint32_t ParseVerbCommand(const char* text, uint8_t type, uint32_t data, bool checkType);
