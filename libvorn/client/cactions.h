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
// Mouse messages as world commands of the console: command 3 ".click", 4 ".dblclick", 5 ".mouse
// up", 6 ".mouse down", 9 ".mouse over" (MouseTargetMessage) and 7 ".mouse drop", 8 ".mouse drag"
// (MouseDragMessage); 1 when sent, 0 when the value cannot be sent.
int32_t MouseTargetMessage(uint8_t command, ClientValue value, const char* textA, int32_t x, int32_t y, int32_t n1,
                           int32_t n2, int32_t n3, const char* parameters, const char* textB);
int32_t MouseDragMessage(ClientValue value, uint8_t command, ClientValue second, const char* textA, ClientValue third,
                         const char* textB, int32_t n1, int32_t n2, int32_t n3, const char* parameters,
                         const char* textC, const char* textD);
