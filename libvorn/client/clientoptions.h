// The client's named options, set with the console's configure command and stored in the
// configuration kind mirrowen: six of the engine's own, then the front end's (index 6 + i).
#pragma once

#include <cstdint>

inline constexpr uint16_t kNoClientOption = 0xFFFF;

// The index of the first option the typed name selects (built-in first), else 0xffff.
uint16_t FindClientOption(const char* name);
// "configure <name> <description>" and "current value: <stored>"; nothing for an unknown index.
void ShowClientOption(uint16_t index);
// Applies a value; false (after a message) for an unknown option or a refused value.
bool SetClientOption(const char* name, const char* value);
// SetClientOption, then stores the value under the option's full name and saves.
bool ConfigureClientOption(const char* name, const char* value);
// Applies every stored option (at client start).
void ApplyStoredClientOptions();
// The completion of a typed option name among the built-in options, or none.
const char* CompleteClientOptionName(const char* typed);
// "<name> <value>" for every option with a stored value.
void ListStoredClientOptions();

// Whether to ask before taking files the server pushes and before following a world's link.
extern uint8_t ClientQueryFiles;
extern uint8_t ClientQueryLinks;
