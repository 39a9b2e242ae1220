// The builder's tree cursor and the map-instance queries that the compiler itself relies on:
// the value and kind of an instance, the plain instance of a type, an instance's icon, type path
// texts, and the baking of a turf instance's visual settings into a turf type of its own. A map
// instance is a map population (a type or resource Value and its var settings) named by its id.
#pragma once

#include <cstdint>

#include "libvorn/builder/records.h"

// The record TreeNodeInfo answers (one process-wide record, rewritten by each call).
struct BuilderNodeInfo {
  uint32_t line;
  const char* file;   // the source file's name, or null
  uint16_t flags;     // kNodeInfo...
};
enum NodeInfoFlag : uint16_t {
  kNodeInfoHasChildren = 0x1,
  kNodeInfoMapKind = 0x2,
  kNodeInfoMob = 0x4,
  kNodeInfoObj = 0x8,
  kNodeInfoTurf = 0x10,
  kNodeInfoArea = 0x20,
  kNodeInfoPlaceable = 0x40,
  kNodeInfoType = 0x80,
  kNodeInfoProc = 0x100,
  kNodeInfoVar = 0x200,
};

// The population, or null.
const MapPop* InstanceOf(uint16_t id);
// The instance's value code (8-11 types, 12 a resource), 0 for an unknown id.
uint8_t GetInstanceKindOf(uint16_t id);
// The object-type record of an instance's type (a mob type through its mob record), or null.
const ObjectTypeRecord* InstanceTypeRecord(const MapPop* mpop);
// The first setting of the predefined name, or null.
const MapPopEntry* InstanceSetting(const MapPop* mpop, uint16_t name);
// The path text of a type id of the kind (8 mob, 9 obj, 10 turf, 11 area), or null.
const char* TypePathText(uint8_t kind, uint16_t typeId);
// Sets the init proc of an existing population (the world writer's settings procs).
void SetInstanceInitProc(uint16_t id, uint16_t procId);
// Forgets the tree cursor (the tree was reset).
void ResetTreeCursor();
// The box a location text gives as a `bounds` value: one position x,y is the size x by y (the
// box starts at 0, 0), a range "A to B" the box between its corners, counted from 1. False (and
// nothing set) for any other text.
bool BoundsOfLocationText(const char* text, int* boundX, int* boundY, int* width, int* height);
