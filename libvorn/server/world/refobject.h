// Heap objects: the archives, icons, database connections and queries and script values that
// world code holds through Values of code 69. A Value cannot carry a pointer, so each object is
// registered under a 32-bit handle (lowest free first, never 0 or 0xFFFF, below 2^24) while it
// lives; a Value of code 69 holds the handle, and a dead handle names nothing.
#pragma once

#include <cstdint>

enum RefObjectKind : uint32_t {
  kRefEmpty = 0,
  kRefZipFile = 1,
  kRefIcon = 2,
  kRefDBConnection = 3,
  kRefDBQuery = 4,
  kRefScriptValue = 5,
};

struct RefObject {
  int32_t count;
  uint32_t kind;
  void* payload;
  uint32_t handle;   // its handle in the registry
};

// The destroyer of a kind's payload. The archive (a ZipFile), the connection (DBConnection, one
// use), the query (DBQuery) and the script value (QZSValue) have theirs; the icon layer installs
// the icon kind's.
using RefPayloadDestroyer = void (*)(void* payload);
void SetRefObjectDestroyer(uint32_t kind, RefPayloadDestroyer destroy);

// A new heap object: count 1, kind 0, no payload, registered. None when memory is short or no
// handle is left.
RefObject* InitRefObject();
void RefObjectAddRef(RefObject* o);
// One reference fewer; at 0 the object is destroyed, unregistered and freed.
void RefObjectRelease(RefObject* o);
// Destroys the payload by kind and empties the object (kind 0).
void RefObjectDestroy(RefObject* o);
// The live object of a handle, or none.
RefObject* RefObjectOfHandleChecked(uint32_t handle);
// How many heap objects are registered.
uint32_t LiveRefObjectCount();
