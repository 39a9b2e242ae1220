// What the world model calls on the client sessions of the world server: the client records by
// index, the notices that keep clients' views current, the server's stop request and log, and the
// params text of lists. The sessions define them (server/session); the world model, below them,
// needs only these declarations.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

struct Link;
class NetMsg;

// The client's record, or none for an index at or past the client table or a free entry.
Link* GetLink(uint16_t index);
// The number of client slots (bounds every loop over clients).
uint16_t ClientSlotCount();
// Sends message 0 with the reason and removes the client.
void KickClient(uint16_t index, uint16_t reason);
// Message 0 as KickClient sends it.
NetMsg KickMessage(uint16_t reason);
// Makes mob the client's mob (stored with a reference) and tells the client.
void SetClientMob(uint16_t index, Value mob);
// Sets the appearance-update flag of every connected client.
void MarkClientsForAppearances();
// Resends the settings (with the map flag byte) to every connected client.
void UpdateAllClientVerbs();
// Sends the view geometry (message 62, with the map's size) to every client: the map was resized.
void SendViewGeometryToAll();
// Whether the client's view rectangle (object margins) holds the turf at x, y, z (1-based).
bool ClientViewContains(uint16_t index, int x, int y, int z);
// Whether the client's map rectangle (the part of the map it holds) holds the turf at x, y, z
// (1-based).
bool ClientMapRectContains(uint16_t index, int x, int y, int z);
// An obj (mobs false) or a mob was linked into the turf of the cell (its 0-based turf index): the
// clients whose scans cover the turf look at it at their next update.
void NoteThingEnteredTurf(uint32_t cell, bool mobs);
// Every client whose view rectangle (object margins) holds the turf at x, y, z (0-based) redraws
// its whole view at the next update.
void RefreshClientsViewingCell(int x, int y, int z);
// Calls fn(index, record, data) for each client whose view rectangle (object margins) holds the
// turf at x, y, z (0-based), in client index order, through the view index (not every slot).
void VisitClientsViewingCell(int x, int y, int z, void (*fn)(uint16_t index, Link* r, void* data), void* data);
// Every client whose screen holds the obj or mob brings its screen up to date at the next update
// (update flag 0x2). Only the clients filed by the screen's writers are visited.
void MarkScreenHolders(const Value& atom);
// The client resends its whole map at the next update (full-resend and update flags), or
// updates what changed (update flag).
void MarkClientMapResend(Link* link);
void MarkClientMapChanged(Link* link);
// Every client that was shown the image loses it from its images; its removal is queued for the
// client's next update (RemoveClientImage for each).
void ForgetImageInClients(uint32_t image);
// The image taken out of one client's images; its removal goes with the client's next update.
void RemoveClientImage(uint16_t index, Value image);
// The image put in one client's images (ValueSetAdd's result; 0 without a client).
int AddClientImage(uint16_t index, Value image);
// The record lets go of every image it is shown (no removals are queued).
void DropClientImages(Link* r);
// Every connected client's map view is rebuilt at its next update.
void RefreshAllClientViews();
// The client is sent its own appearance.
void SendClientAppearance(uint16_t index);
// The clients that are shown the image are sent its new state.
void BroadcastImage(uint32_t image);
// The client whose canonical key is ckey, 0xFFFF for none.
uint16_t FindClientByCKey(uint32_t ckey);
// Sets the server's stop flag.
void RequestStop(int code);
// Sets the stop flag for a world that cannot go on (too many critical errors): the program's
// exit status then says it failed.
void RequestFailureStop();
bool StopWasFailure();
bool StopRequested();
// Whether the server is rebooting the world (a deleted mob's player is then not kicked).
bool ServerRebooting();
// Clears the stop flag (a new start of a world; tests).
void ClearStopRequest();
// Writes to the server's log (standard error without a server).
// The server's log continues in the file at path (the empty path: standard error).
void ReopenServerLog(const char* path);
void ServerPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Bit 1 of the server's hosting state follows the game state; notify re-sends the status.
void SetHostingGameState(bool on, bool notify);

// The params text of a list ("name=value" pairs joined by '&'): a string id with no reference
// taken for the caller; 0 (the empty text) for a value that is no list.
uint32_t ListToParams(const Value& list);
// A new associative list of the texts in a params text, with one reference for the caller.
Value ParamsToList(const char* text);
