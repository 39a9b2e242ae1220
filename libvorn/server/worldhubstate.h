// The world server's state that the hub links read and write before (or without) a running
// server: the port on which the world accepts players, the hub text the server offers to local
// programs, and the guest-key test. Process-wide values; the world server sets them, the hub link
// (libvorn/net) and the proxy pager read them. ReviewClientAccess belongs to client admission.
#pragma once

#include <cstdint>

// The TCP port on which the world currently accepts players; 0 while it has none.
uint32_t WorldOpenPort();
void SetWorldOpenPort(uint32_t port);

// The guild and pager-session text the hub last gave; never null (empty when none was given).
const char* GetHubInfoText();
// Replaces it with a copy of text (null stores an empty text).
void SetHubInfoText(const char* text);

// "Guest" (any case) alone, or followed by '-' and then nothing, only digits, or a first
// character that is not a digit.
bool IsGuestKey(const char* keyName);

// After an access answer or rule change: re-admits the client waiting under the key, or refuses
// it. Does nothing while there is no world server.
void ReviewClientAccess(const char* keyName, bool flag);

// Tests: the port 0 and the hub text empty again.
void ResetWorldHubState();
