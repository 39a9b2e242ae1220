// The world's settings and the view set-up: the icon size and map format, the map size with the
// client's window, run grids, view and borders, the view direction, the screen object list, the
// world settings message, the player's mob and the map's ready signal; the screen size and the
// drawing area around the view that the front end is told about; and the reader of one value in
// the server's form.
#pragma once

#include <cstdint>

#include "libvorn/client/clientvalue.h"

class NetMsg;

// ---- view state beside ClientMapInfo ----
extern int16_t ClientViewFarX, ClientViewFarY;       // view left + screen width, bottom + height
extern int16_t ClientScreenShiftX, ClientScreenShiftY;  // drawing origin against the screen objects'
extern uint8_t ClientViewGeometryChanged;           // the map view reads and clears it
extern uint8_t ClientMapShown;                      // 1 unless the world hides the map
extern uint8_t ClientMapReady;                      // messages 7 and 205 set it, 62 clears it
extern uint8_t ClientWorldViewFlags;                // message 59: 0x40 allows gliding
extern uint8_t ClientDownloadFromServer;            // message 59's no-download, inverted
extern uint8_t ClientAllResources;
extern uint32_t ClientDownloadLimit;
extern uint8_t ClientReceivedViewDir;               // message 112 as received
// Message 59's other settings: the two bytes the console's command runner reads, the world flag,
// the commands-in-panels flag, the world flag word (0 when the message had none).
extern uint8_t ClientWorldRunFlags[2];
extern uint8_t ClientWorldFlag;
extern uint8_t ClientCommandsInPanels;
extern uint32_t ClientWorldFlagWord;
// The default verb category; none when the world asked for none.
const char* ClientDefaultVerbCategory();
// The drawn view center the map view keeps: x (-1 none) and two glide offsets.
extern int16_t ClientDrawnCenterX, ClientDrawnCenterY;
extern int16_t ClientDrawnGlideX, ClientDrawnGlideY;

// Largest view side and border that message 62 accepts.
inline constexpr int kMaxViewSide = 255;
inline constexpr int kMaxViewBorder = 64;

// One value in the server's form at cur: byte kind, then its fields. Things get the appearance
// that travels with them. A text value's text is set in *text (pointing into the message body,
// valid while the message lives; callers copy); *text is none for the other kinds.
ClientValue ClientReadServerValue(NetMsg& msg, uint32_t& cur, const char** text);
void ClientComputeScreenSize();
void ClientUpdateViewGeometry();
void ClientResetDrawnViewCenter();
// The fields above back to their defaults (the end of a connection, the engine reset).
void ClientResetViewSetup();
