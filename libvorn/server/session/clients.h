// The client table of the world server: one record (Link) per connection that the server serves
// as a player, named everywhere by its 16-bit client index (0xFFFF none). Slots are reused
// lowest first; each reuse advances the slot's generation, so that a completion that carries
// (index, generation) can tell its record from a newcomer in the same slot.
#pragma once

#include <cstdint>
#include <vector>

#include "libvorn/server/world/link.h"
#include "libvorn/utils/value.h"

// Creates a record for a connection whose link sits in linkSlot (0xFFFF: none yet); the index,
// or 0xFFFF when the table cannot grow ("Server out of memory").
uint16_t NewClientRecord(uint16_t linkSlot);
// Sets every field to its initial value and stores the identity check.
void InitClientRecord(Link* record, uint16_t index);
// Releases what the record holds (running the client's Del and the bound mob's Logout) and
// initialises it again; the reference count and the removing mark stay.
void ClearClientRecord(uint16_t index);
// The player leaves the world but the connection stays: key, certificate, hub parameters, link
// and version survive the clear, and the inactivity keeps running from its value.
void ResetClientRecord(uint16_t index);
// Ends the client: notices, the record detached from its link and cleared, its Value erased.
void RemoveClient(uint16_t index);
// A message the client had no business sending: the first kBadMessagesShown of a link are
// reported as "BUG: " lines (format and arguments), later ones only counted (the count is logged
// when the record goes); a link that has not logged in is kicked (reason 2) at the
// kBadMessagesShown-th, since a peer that sends only such messages is no client. Nothing without
// a record.
inline constexpr uint32_t kBadMessagesShown = 3;
void BadClientMessage(uint16_t index, const char* format, ...) __attribute__((format(printf, 2, 3)));
// For a link found dead while output was being written to clients: the record is taken off its
// link now and its departure (RemoveClient, with the mob's Logout) runs from the loop once the
// writing is over, departures one after the other, so that a crowd leaving at once never nests
// one player's departure inside another's output.
void DeferClientRemoval(uint16_t index);
// Runs the departures deferred so far (the loop's timer calls it); later ones join the run.
void RunDeferredDepartures();
// Whether the record's identity check matches; with store, the computed value is stored.
bool LinkIdentityHash(Link* record, bool store);
// Records that are players (telnet, CGI, flash or a login key; never http or world links), and
// whether there is one.
// The count is kept as the records change: whoever sets a record's connection kind or login
// key calls NotePlayerKind after.
int CountPlayers();
bool AnyPlayer();
void NotePlayerKind(Link* record);
void NotePlayerKind(uint16_t index);
// The ckey lookup (FindClientByCKey) is kept the same way: whoever sets a record's ckey calls
// NoteClientCKey after.
void NoteClientCKey(Link* record);
// The telnet records from an address (letters' case aside). Kept as NoteClientCKey is: whoever
// makes a record telnet or sets its address calls NoteTelnetAddress after.
int CountTelnetsFrom(const char* address);
void NoteTelnetAddress(Link* record);
// The records whose ckey is ckey, by index.
std::vector<uint16_t> ClientsWithCKey(uint32_t ckey);
// "telnet", "cgi", "http", "flash", "world", "mirrowen", or none.
const char* ConnectionKindName(uint16_t index);
// The link's traffic record names the client: its address and login key texts, its numeric peer
// address and its connection kind. A record with a kind joins the finished connections when the
// client is removed.
void FillLinkInfo(uint16_t index);
// Stores the peer's address text (the empty text as none), keeping the identity check.
void SetClientAddress(uint16_t index, const char* text);
// Keeps v alive for the client (the caller's reference passes to the table).
void HoldValueForClient(uint16_t index, Value v);
// Drops the held values not used for about 100 seconds of world time.
void ExpireHeldValues(uint16_t index);
// The record's generation (0 for a missing record).
uint32_t ClientGeneration(uint16_t index);
// The record when it still is the one of that generation, else none.
Link* GetLinkOfGeneration(uint16_t index, uint32_t generation);
// Records in existence, and clients that ever entered the world in this run.
uint16_t LiveClientCount();
uint16_t& EnteredClientCount();
// Message 143 with an empty body.
void SendIdleProbe(uint16_t index);
// Frees every record and the table (the world shut down).
void FreeClientTable();

// The tick of the server that client inactivity counts in (ticks since the start).
uint32_t CurrentServerTick();
