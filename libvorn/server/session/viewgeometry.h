// The rectangle of the map a player sees: its centre (the virtual eye) follows the client's eye
// at once or lazily inside a box, never beyond the edge limit; pixel offsets and big icons widen
// it by margins on each side. The map updates read the rectangle; the client-variable writers call
// the setters; message 62 tells the client the geometry.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

struct Link;

// Whether (x, y, z), 0-based, lies in the client's rectangle on its level: with the object margins
// (ClientObjectRectContains) or the scan margins (ClientScanContains).
bool ClientObjectRectContains(const Link* r, int x, int y, int z);
bool ClientScanContains(const Link* r, int x, int y, int z);
// Message 62 to the client (SendViewGeometryToAll, for every client, is a session service).
void SendViewGeometry(uint16_t index);
// Recomputes both margin sets while the view is marked changed; true when the scan margins
// changed (message 62 was then sent).
bool UpdateViewMargins(uint16_t index);
// The margins that the world's reach maxima and big icons need (full: without the cap of 4 per
// side); added to the four values with add, else replacing them.
void IconOverhangMargins(int16_t* left, int16_t* top, int16_t* right, int16_t* bottom, bool full, bool add);
// The generation of what IconOverhangMargins reads from the live appearances (the eight reach and
// icon size maxima). NoteAppearanceExtents, called whenever appearances come or go, moves it on
// only when a maximum differs from its value at the last move; a client whose margins were
// computed at another generation recomputes them at its next update as if its view had changed
// (ViewMarginsDue). Computing margins notes the maxima too, so a client at the current generation
// always has margins of the maxima the generation stands for.
uint32_t AppearanceExtentGeneration();
void NoteAppearanceExtents();
bool ViewMarginsDue(const Link* r);
// The writers of lazy_eye (a number, a size text, or a false Value), edge_limit (a location range
// text) and pixel_x, pixel_y, pixel_z.
void SetClientLazyEye(uint16_t index, Value v);
void SetClientEdgeLimit(uint16_t index, const char* text);
void SetClientPixelOffset(uint16_t index, int16_t x, int16_t y, int16_t z);
// The virtual eye on the eye's turf, kept inside the map by the lazy box.
void RecentreVirtualEye(uint16_t index);
// The eye-follow step of every map update.
void FollowEye(uint16_t index);
// The area of the eye's place, the eye's place (itself when a turf or area, else the first turf
// or area of its locations) and the virtual eye's place. Not counted.
void EyeLocations(uint16_t index, Value* area, Value* eyePlace, Value* virtualPlace);
// The eye and the virtual eye become v (the lazy eye reset first where the world asks so).
void SetClientEye(uint16_t index, Value v);
// The client's view size and its view Value; 0 for a missing record.
int SetClientView(uint16_t index, int width, int height, Value view);
// The record's view Value from its size: the number w/2 for an odd square, else "WxH".
void UpdateViewValue(Link* r);
// The world's tile sizes as the view geometry divides by them (an icon size of 0 counts as 32).
uint16_t ViewTileWidth();
uint16_t ViewTileHeight();      // H, the icon height
uint16_t ViewTileStepY();       // Hy: H top-down, W isometric and side-view
int ViewMapFormat();            // 0 top-down, 1 isometric, 2 side-view (the tiled bit removed)
