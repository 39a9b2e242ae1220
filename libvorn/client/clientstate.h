// The client state: the object a VornClient owns for its whole life, holding the front end
// pointer, the stat panels, the screen objects and tile grid, the console connection and the
// per-connection values; and the three process-wide pointers through which engine code reaches
// them. Only ClientStateAttach and ClientStateDetach write the pointers.
#pragma once

#include <cstdint>

#include "libvorn/client/cstat.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/utils/bag.h"
#include "libvorn/utils/callback.h"

class VornClient;
class MWGlobalCon;


// The screen objects and the screen tile grids (cscreen.h).
class ScreenObjectSet;

struct ClientState : public ClassyCallbackCleanup {
  // Members in this order; the constructor is ClientStateAttach, the destructor ClientStateDetach.
  ClientState();
  ~ClientState() override;
  ClientState(const ClientState&) = delete;
  ClientState& operator=(const ClientState&) = delete;

  VornClient* frontEnd = nullptr;
  StatPanelSet* statPanels = nullptr;      // owned
  ScreenObjectSet* screenObjects = nullptr;// owned
  MWGlobalCon* console = nullptr;          // owned; the current connection
  uint32_t shutdown = 0;
  char* verbPanelName = nullptr;           // owned
  uint32_t sightFlags = 0;
  uint8_t worldFlags = 0;
  uint8_t darknessSight = 2;
  uint8_t invisibilitySight = 0;
  uint8_t animate = 1;
  uint32_t watchInstalledWorlds = 0;
  Bag requestBags[4];                      // the web-resource code's
  NetMsg pending;                          // requests the state report sends first
  Bag crcMap;                              // CRCMap: operation-list CRC -> its evaluated icon's CRC;
                                           // kept over resets (the results stay in the user's cache)
  ClassyCallback* myHubWatcher = nullptr;  // owned by the configuration store once registered
};

// Builds the client's process-wide objects (the resource cache object, the key store) once, after
// the configuration store, so that their order is fixed; the first client state runs it.
void EnsureClientStatics();

// The per-connection values back to their start.
void ClientStateReset(ClientState* state);

// The three process-wide pointers.
extern ClientState* CurrentClientState;
extern StatPanelSet* CurrentStatPanels;
extern MWGlobalCon* CurrentConnection;

// The front end, or none while no client state exists.
VornClient* CurrentFrontEnd();

// The icon code's hooks through the client state: gives back a file that ClientIconFile handed
// out; opens a resource's data for reading (none when the index has no entry or cannot be read).
void ClientReleaseFile(FILE* file);
FILE* ClientIconFile(uint16_t resource);
