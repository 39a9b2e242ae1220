// The record of one connected client as far as the world model reads and writes it: its count of
// references, its mob, its key and gender, its own appearance, its user variables and the view
// state the world marks for the next update. The session layer owns the records and hands them
// out by client index (GetLink); it adds its own connection state to them.
#pragma once

#include <cstdint>

#include "libvorn/server/world/valueset.h"
#include "libvorn/utils/bag.h"
#include "libvorn/utils/value.h"

struct VarNode;

// A Value kept alive for a client (a reference it was handed), with the tick of its last hold.
struct HeldValue {
  Value value;
  uint32_t tick;
  HeldValue* next;
};

// Login and world state of a record.
enum : uint16_t {
  kClientNew = 0,           // connected, nothing said yet
  kClientVersionDone = 1,   // the version handshake passed
  kClientInWorld = 2,
  kClientNamedLogin = 3,    // logging in by name, or serving a CGI request
  kClientRebooting = 4,
  kClientCertWait = 5,
  kClientCertCheck = 6,
};

struct Link {
  int32_t refs = 0;               // client references (Values of code 5, the mob's client index)
  Value mob = kNullValue;         // counted
  uint32_t key = 0xFFFF;          // string id of the key
  uint32_t gender = 0xFFFF;       // string id of a predefined gender name (88-91)
  uint32_t appearance = 0xFFFF;   // the client's own appearance
  VarNode* vars = nullptr;        // the client's user variables
  uint8_t refreshMapView = 0;     // 1: redraw the whole view at the next update
  uint8_t updateFlags = 0;        // bit 1: resend the screen objects and the appearances
  ValueSet screen;                // objects on the client's screen
  ValueSet images;                // image Values the client is shown
  Bag mapObjects;                 // the per-client view items of the map
  Bag screenMirror;               // what the client was last sent of its screen
  Bag flashValues;                // browser-client items
  Bag flashGliders;

  // ---- the session's own fields ----
  uint16_t index = 0xFFFF;         // own client index
  uint16_t linkSlot = 0xFFFF;      // the connection's slot in the world port's link table
  uint32_t generation = 0;         // counts the records that used this slot; completions check it
  uint32_t address = 0xFFFF;       // string id of the peer's address text
  uint32_t computerId = 0xFFFF;
  uint32_t peerAddress = 0;
  uint32_t qorvaVersion = 0;       // the client program's version
  uint8_t isCgi = 0, isTelnet = 0, isFlash = 0, isHttp = 0, isWorld = 0;
  uint8_t removing = 0;
  uint8_t netConnected = 0;
  uint8_t handshakeFlag = 0;
  uint8_t noBatch = 0;
  uint16_t state = kClientNew;
  uint32_t certWord = 0;
  char* keyText = nullptr;         // heap copies
  char* certText = nullptr;
  char* hubParams = nullptr;
  uint32_t ckey = 0xFFFF;
  uint32_t loginKey = 0xFFFF;
  uint32_t resourcesTold = 0;      // world resources the client was told of
  uint32_t inactivityCarry = 0;
  uint32_t lastActivity = 0;
  uint32_t silentPeriods = 0;
  uint32_t createdAt = 0;
  uint32_t identityCheck = 0;
  HeldValue* heldValues = nullptr;
};
