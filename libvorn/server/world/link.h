// The record of one connected client as far as the world model reads and writes it: its count of
// references, its mob, its key and gender, its own appearance, its user variables and the view
// state the world marks for the next update. The session layer owns the records and hands them
// out by client index (GetLink); it adds its own connection state to them.
#pragma once

#include <cstdint>
#include <vector>

#include "libvorn/server/world/cellrange.h"
#include "libvorn/server/world/valueset.h"
#include "libvorn/server/world/viewitems.h"
#include "libvorn/utils/bag.h"
#include "libvorn/utils/idset.h"
#include "libvorn/utils/value.h"

struct VarNode;
struct StatSlot;   // statpanels.h

// A Value kept alive for a client (a reference it was handed), with the tick of its last hold.
struct HeldValue {
  Value value;
  uint32_t tick;
  HeldValue* next;
};

// One entry of a client's (id, appearance) lists: what the client was last sent of the eye's
// container or of its mob's contents. The entry holds a reference on its appearance.
struct ListEntry {
  uint32_t id;
  uint32_t appearance;
  uint32_t flags;   // kListEntryChanged, kListEntrySeen
};
inline constexpr uint32_t kListEntryChanged = 0x1;
inline constexpr uint32_t kListEntrySeen = 0x2;

// The area, held thing, bag size and world change stamp of a view scan whose message went out
// whole; a scan that would cover the same under the same stamp finds nothing new.
struct ViewScanKey {
  uint64_t stamp = 0;               // 0: no finished scan to compare with
  int left = 0, bottom = 0, right = -1, top = -1, z = -1;
  Value holder = kNullValue;        // not counted: compared only
  uint32_t items = 0;
  int mapX = 0, mapY = 0, mapZ = 0;  // the map's size (turf numbers change with it)
  bool operator==(const ViewScanKey& o) const {
    return stamp == o.stamp && left == o.left && bottom == o.bottom && right == o.right && top == o.top &&
           z == o.z && holder.type == o.holder.type && holder.data == o.holder.data && items == o.items &&
           mapX == o.mapX && mapY == o.mapY && mapZ == o.mapZ;
  }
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
  Value statObj = kNullValue;     // the stat object (counted)
  VarNode* vars = nullptr;        // the client's user variables
  uint8_t refreshMapView = 0;     // 1: redraw the whole view at the next update
  uint8_t updateFlags = 0;        // bit 1: resend the screen objects and the appearances
  ValueSet screen;                // objects on the client's screen
  ValueSet images;                // image Values the client is shown
  std::vector<Value> imageUpdates;  // images gone from its view, newest first (no references)
  Bag mapObjects;                 // the per-client view items of the map: the objs in view
  Bag mobView, areaView;          // the mobs and the areas in view (mapview.cpp)
  ScreenMirror screenMirror;      // what the client was last sent of its screen
  Bag flashValues;                // browser-client items
  Bag flashGliders;

  // ---- the session's own fields ----
  uint16_t index = 0xFFFF;         // own client index
  uint32_t filedCkey = 0xFFFF;     // the ckey the table's lookup files the record under
  uint16_t linkSlot = 0xFFFF;      // the connection's slot in the world port's link table
  uint32_t generation = 0;         // counts the records that used this slot; completions check it
  uint32_t address = 0xFFFF;       // string id of the peer's address text
  uint32_t computerId = 0xFFFF;
  uint32_t peerAddress = 0;
  uint32_t qorvaVersion = 0;       // the client program's version
  uint8_t isCgi = 0, isTelnet = 0, isFlash = 0, isHttp = 0, isWorld = 0;
  uint8_t isLocal = 0;               // a link the server made in the process (never a network peer)
  uint8_t removing = 0;
  uint8_t countedPlayer = 0;         // the table's player count includes this record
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

  // ---- the player's view, its commands and its interface settings ----
  // InitClientViewState sets these (world defaults included); ReleaseClientViewState drops what
  // they hold. Value fields are counted.
  Value eye = kNullValue;
  Value virtualEye = kNullValue;    // the turf at the view centre, or the eye while it is followed
  Value lazyEye = kNullValue;       // the last Values world code gave to lazy_eye and view
  Value view = kNullValue;
  Value cgi = kNullValue;           // the CGI object
  Value preloadRsc = kNullValue;
  uint32_t edgeLimit = 0xFFFF;      // string id; its box: x1, y1 0-based, x2, y2 exclusive, -1 open
  int16_t edgeX1 = -1, edgeX2 = -1, edgeY1 = -1, edgeY2 = -1;
  uint32_t defaultVerbCategory = 0xFFFF;
  uint32_t commandText = 0xFFFF, commandPrompt = 0xFFFF;   // string ids, counted
  int32_t controlFreak = -1;        // -1 until world code reads or writes it
  uint8_t showBanner = 1, showMap = 1, showVerbPanel = 1, showPopupMenus = 1, macroMode = 0;
  uint8_t clientCaps = 0;
  uint8_t updatePeriod = 1;
  uint8_t dir = 2;
  uint8_t perspective = 0;          // kEyePerspective, kEdgePerspective
  uint8_t lazyBoxW = 0, lazyBoxH = 0;
  uint16_t lastCenterX = 0x7FFF, lastCenterY = 0x7FFF, lastCenterZ = 0x7FFF;
  uint16_t mobX = 0x7FFF, mobY = 0x7FFF, eyeX = 0x7FFF, eyeY = 0x7FFF;
  uint8_t mapDirty = 1;
  uint32_t sightSent = 0;
  uint8_t seeInDarkSent = 2, seeInvisibleSent = 0, sightResend = 7;
  int16_t pixelX = 0, pixelY = 0, pixelZ = 0;
  int16_t lazyOffsetX = 0, lazyOffsetY = 0;
  uint16_t scanHalfW = 0, scanHalfH = 0, gridW = 0, gridH = 0, viewW = 0, viewH = 0;
  int16_t viewMargins[4] = {0, 0, 0, 0};     // scan margins: left, right, top, bottom
  int16_t objectMargins[4] = {0, 0, 0, 0};   // the same without the cap on big icons
  uint8_t viewChanged = 1, eyeMoved = 0, marginsFlag = 0, viewSent = 0;
  uint32_t extentGeneration = 0;    // the appearance-extent generation of the margins (viewgeometry.h)
  uint16_t mobViewX = 0, mobViewY = 0, objViewX = 0, objViewY = 0;   // scan origins last sent (7, 8)
  ViewScanKey objScan, mobScan;     // what the last finished obj and mob scans covered (mapview.cpp)
  // The turfs of the scan areas that objs and mobs entered since the last scans (noted through
  // the view index, mapviewindex.cpp); enteredOverflow bit 0 (objs) or 1 (mobs): more than were
  // kept, the next scan covers the whole area.
  std::vector<uint32_t> objsEntered, mobsEntered;
  uint8_t enteredOverflow = 0;
  std::vector<uint64_t> viewRegions;   // the view index's regions that list the client, sorted
  // The region boxes they came from (mapviewindex.cpp); level -2: none filed yet.
  int32_t viewRegionBoxes[3][5] = {{0, 0, 0, 0, -2}, {0, 0, 0, 0, -2}, {0, 0, 0, 0, -2}};
  CellRangeList pendingCells;       // cells beyond the view still to be refreshed or forgotten
  Value eyeArea = kNullValue;       // the eye's area or container last sent (counted)
  uint32_t containerAppearance = 0xFFFF;   // of the eye's container last sent in message 33
  Value mouseOver[6] = {kNullValue, kNullValue, kNullValue, kNullValue, kNullValue, kNullValue};
  uint8_t mouseOverCount = 1;
  std::vector<ListEntry> containerObjs, containerMobs, inventoryObjs, inventoryMobs;
  IdSet knownAppearances;           // ids sent in message 38; each holds a reference
  uint32_t statPanel = 0xFFFF;      // string id of the panel shown
  uint8_t statObjChanged = 0;
  // The stat panels' mirror (statpanels.cpp owns and releases it): the shown panel's lines in
  // display order and the panel names (counted string ids), each with the cursor of the pass
  // that is running, and what the next message 106 must carry.
  Value statObjLoc = kNullValue;    // the stat object's container last sent (counted)
  std::vector<StatSlot*> statSlots;
  uint16_t statCursor = 0;
  std::vector<uint32_t> panelNames;
  uint16_t panelCursor = 0;
  uint32_t currentPanel = 0xFFFF;   // the panel of the running pass's last statpanel (counted)
  uint8_t inStat = 0, statRerun = 0, panelEcho = 0, panelsChanged = 0, selectionChanged = 0;

  // ---- login, dispatch and output ----
  uint32_t displayKey = 0xFFFF;    // string id of the key as shown
  uint32_t loginPath = 0xFFFF;     // string id: the path of the login message, New's argument
  uint32_t computerIdHash = 0;
  uint32_t clientId = 0;           // names the client's server-auth entry
  uint16_t issueDay = 0;           // of the login ticket
  uint8_t clientFlags = 0;
  uint8_t certDone = 0;            // the certificate was confirmed (or none was needed)
  uint8_t verified = 0;            // the key's identity was proved by the hub
  uint8_t resetPending = 0;        // a reboot came while the client was logging in
  uint8_t unexpectedReported = 0;  // the unexpected-message line was printed for this client
  uint32_t badMessages = 0;        // messages refused as out of place (BadClientMessage)
  // Keys of file actions answered by one side so far: a push can be answered both by the client's
  // 155 and by the transfer's end, and the second answer, finding its key here, is dropped so it
  // can't resume a newer wait that took the same key. A few at most.
  std::vector<uint32_t> transferAnsweredByEnd;
  std::vector<uint32_t> transferAnsweredByClient;
  uint16_t clientSetting = 0;
  uint64_t broadcastSerial = 0;    // the generation of the last broadcast delivered
  char* pp = nullptr;              // the hub extra "pp" (heap copy); its "medals" are hubParams
  uint32_t commandPromptSent = 0xFFFF;   // what message 156 last carried (string ids)
  uint32_t commandTextSent = 0xFFFF;
  uint8_t promptSent = 0;
  // topic queries (message 131)
  uint8_t topicQuery = 0;
  uint8_t topicReply = 0;          // the sender asked for its two reply values back
  uint8_t topicMaster = 0;         // the query came from the master with its token
  int32_t topicReplyKey = -1;
  uint16_t topicReplyId = 0xFFFF;
  uint32_t topicValues[2] = {0, 0};
};

// A topic query's record asked its peer for the file the query announced (topicQuery bit).
inline constexpr uint8_t kTopicFileRequested = 0x4;
inline constexpr uint8_t kEyePerspective = 0x1;
inline constexpr uint8_t kEdgePerspective = 0x2;
