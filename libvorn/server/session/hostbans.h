// The host's bans (the "hostban" settings: by key, IPv4 address, computer id and address
// patterns, timed, session-only and sticky bans) and its invitation lists (the "friends"
// settings), with the access flags and guild restriction that admission applies.
#pragma once

#include <cstdint>

// The IPv4 number of a dotted address; 0 for none, for text that is not four numbers and for
// 127.0.0.1 (this machine).
uint32_t ParseIPv4(const char* text);

// The first ban that matches the key (canonical text), the address and the computer-id hash; its
// message (or none) in *message, valid until the bans change. keyVerified allows a sticky ban to
// learn the key.
bool HostBanMatch(const char* ckey, uint32_t address, uint32_t computerId, bool keyVerified,
                  const char** message);
// Drops every ban and reads the "hostban" settings again.
void ReloadHostBans();

// Invitation lists: whether one is active, whether the key is on an active list (any list when
// none is active), and the lists' message (never null).
bool IsInvitationRestricted();
bool IsInvited(const char* ckey);
const char* GetInvitationMessage();
void ReloadInvitationLists();
// The active lists' names joined by ","; their keys joined by "," ("" with no active list, " "
// when the active lists hold no key); the comma-separated names become the active lists.
const char* GetActiveInvitationListNames();
const char* GetActiveInvitedKeys();
void SetActiveInvitationLists(const char* names);
// Tests: both tables and the access flags forgotten.
void ResetHostBansForTests();

// The host's access flags (bit 0: friends only, bit 1: the world's game state); the guild
// restriction is the host's (GetRestrictionIds, vornserver.h). A change with notify re-checks
// every client when bit 0 changed and reports the status to the hub.
uint32_t GetHostAccessFlags();
void SetHostAccessFlags(uint32_t flags, bool notify = false);
