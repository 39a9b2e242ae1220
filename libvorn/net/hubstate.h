// What the hub links share with the world server as plain process-wide values: the port on
// which the world accepts players (the world server sets it; 0 in other programs), the hub
// text the hub last gave (the pager hands it to local programs), and the guest-key test.
#pragma once

#include <cstdint>

// The TCP port on which the world currently accepts players; 0 while it has none.
uint32_t WorldOpenPort();
void SetWorldOpenPort(uint32_t port);

// The guild and pager-session text the hub last gave; never null (empty when none was given).
const char* GetHubInfoText();
// Replaces it with a copy of text (null stores an empty text).
void SetHubInfoText(const char* text);

// "Guest" (any case) alone, or followed by '-' and then nothing or only digits.
bool IsGuestKey(const char* keyName);

// Tests: the port 0 and the hub text empty again.
void ResetWorldHubState();
