// The loaded world's integrity checks: whether its compiled texts and the world record's hub
// fields (hub path and hub password) are what the world was loaded (or last renewed) with. The
// hub status and the scores and medal procs send no hub password of a world that fails them.
#pragma once

#include <cstdint>

// Whether the compiled texts are unchanged since the world loaded (true while none are loaded).
bool CheckStringsCrc();
// Whether the string id names nothing (0xFFFF) or a live text.
bool CheckStringCrc(uint32_t id);
// Whether the world record's hub path and hub password texts are unchanged since the check value
// was last stored; with store set the value is stored anew first (the loader does so, and the
// writers of world.hub and world.hub_password when the check held before). True without a record.
bool CheckWorldRecordCrc(bool store);
// Remembers the compiled texts' check value (world load); tests call it after making a world.
void StoreStringsCrc();
// Forgets both check values (world unload, tests).
void ResetWorldChecks();
