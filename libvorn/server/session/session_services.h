// What the world model calls on the client sessions of the world server: the client records by
// index, the notices that keep clients' views current, and the server's stop request and log.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

#ifndef VORN_PENDING
#define VORN_PENDING() ((void)0)
#endif

struct Link;

// The client's record, or none for an index at or past the client table or a free entry.
Link* GetLink(uint16_t index);
// The number of client slots (bounds every loop over clients).
uint16_t ClientSlotCount();
// Sends message 0 with the reason and removes the client.
void KickClient(uint16_t index, uint16_t reason);
// Makes mob the client's mob (stored with a reference) and tells the client.
void SetClientMob(uint16_t index, Value mob);
// Sets the appearance-update flag of every connected client.
void MarkClientsForAppearances();
// Resends the settings (with the map flag byte) to every connected client.
void UpdateAllClientVerbs();
// Whether the client's map view holds the turf at x, y, z (1-based).
bool ClientViewContains(uint16_t index, int x, int y, int z);
// Every client forgets the image (its shown images and view state).
void ForgetImageInClients(uint32_t image);
// The client whose canonical key is ckey, 0xFFFF for none.
uint16_t FindClientByCKey(uint32_t ckey);
// Sets the server's stop flag.
void RequestStop(int code);
bool StopRequested();
// Whether the server is rebooting the world (a deleted mob's player is then not kicked).
bool ServerRebooting();
// Clears the stop flag (a new start of a world; tests).
void ClearStopRequest();
// Writes to the server's log (standard error without a server).
void ServerPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Bit 1 of the server's hosting state follows the game state; notify re-sends the status.
void SetHostingGameState(bool on, bool notify);

// The params text of a list ("name=value" pairs joined by '&'): a string id with no reference
// taken for the caller; 0 (the empty text) for a value that is no list.
uint32_t ListToParams(const Value& list);
// A new associative list of the texts in a params text, with one reference for the caller.
Value ParamsToList(const char* text);

// Starts a copy of the server program on the world as a child server that reports back under
// the wait key; true when it started (*pid set).
bool StartChildServer(const char* worldPath, const char* portText, uint32_t waitKey, const char* const* options,
                      int optionCount, int32_t* pid);
// Sends value to the world at the address (string id) with the world's Export; the answer
// comes back under the wait key.
void ExportToAddress(uint32_t address, const Value& value, uint32_t waitKey, uint16_t port, uint32_t options);
// What the provisional child-server start does: a test installs its own; without one nothing
// starts.
extern bool (*StartChildServerHook)(const char* worldPath, const char* portText, uint32_t waitKey,
                                    const char* const* options, int optionCount, int32_t* pid);
extern void (*ExportToAddressHook)(uint32_t address, const Value& value, uint32_t waitKey);

// What the provisional session layer does; a test installs its own (clients over test-owned
// Link records, recorded notices). Without one there are no clients.
class SessionHooks {
public:
  virtual ~SessionHooks() = default;
  virtual Link* GetLink(uint16_t index) { (void)index; return nullptr; }
  virtual uint16_t SlotCount() { return 0; }
  virtual void KickClient(uint16_t index, uint16_t reason) { (void)index, (void)reason; }
  virtual void SetClientMob(uint16_t index, Value mob) { (void)index, (void)mob; }
  virtual void MarkClientsForAppearances() {}
  virtual void UpdateAllClientVerbs() {}
  virtual bool ViewContains(uint16_t index, int x, int y, int z) { (void)index, (void)x, (void)y, (void)z; return false; }
  virtual void SetHostingGameState(bool on, bool notify) { (void)on, (void)notify; }
  virtual void RequestStop(int code) { (void)code; }
  virtual bool Rebooting() { return false; }
  // A line of the server's log; true when the hook kept it (nothing goes to standard error).
  virtual bool ServerLog(const char* text) { (void)text; return false; }
};
extern SessionHooks* InstalledSessionHooks;
