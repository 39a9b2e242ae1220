// The console's world command set (a client value of type 5 names a row) and the help of every
// console state.
#pragma once

#include <cstdint>

inline constexpr int kWorldCommandCount = 28;
extern const char* const kWorldCommands[kWorldCommandCount];

// Row n's name and help text; "" for n past the table.
const char* ConsoleWorldCommandName(uint32_t n);
const char* ConsoleWorldCommandHelp(uint32_t n);

// The help for the console's current state and the typed text.
void ConsoleHelp(const char* text);
