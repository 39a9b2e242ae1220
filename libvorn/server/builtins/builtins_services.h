// What the world model calls on the built-in procs and world operations before (or beside) their
// own units: the safety check of file accesses by world code.
#pragma once

#include <cstdint>
#include <cstdio>

#include "libvorn/utils/value.h"

#ifndef VORN_PENDING
#define VORN_PENDING() ((void)0)
#endif

// Whether world code may access the file at path (mode 1 read, 2 write), by the server's safety
// rules; false when refused.
bool CheckFileAccess(const char* path, int mode);

// The provisional check: a test's installed answer when there is one; else a null path is refused,
// a trusted server allows every other path, and safe and ultrasafe servers ask the supervisor.
extern bool (*FileAccessAnswer)(const char* path, int mode);

// A built-in var of a thing (not counted for the caller); null for a var the thing lacks.
Value ReadBuiltinVar(const Value& thing, uint32_t var);
// Writes a built-in var of a thing (value borrowed). May run world code.
void WriteBuiltinVar(const Value& thing, uint32_t var, const Value& value);
// The provisional reader and writer call these when a test installs them; else the reader
// answers null and the writer does nothing.
extern Value (*BuiltinVarReader)(const Value& thing, uint32_t var);
extern void (*BuiltinVarWriter)(const Value& thing, uint32_t var, const Value& value);

// Redraws the turf of the cell for every client whose view holds it.
void RefreshClientsSeeingTurf(uint32_t cell);
// The provisional body calls this when a test installs it; else nothing happens.
extern void (*TurfRefreshHook)(uint32_t cell);

// Stops the walker of a thing (a walk started by world code); nothing when it has none.
void StopWalking(const Value& thing);
// Whether mover may enter turf: true for a false turf, else the truth of the turf's Enter(mover,
// from). Runs world code.
bool TestEnter(const Value& usr, const Value& mover, const Value& turf, const Value& from);
// Whether mover may leave turf (towards to): true for a false turf, else the truth of the turf's
// Exit(mover, to). Runs world code.
bool TestExit(const Value& usr, const Value& mover, const Value& turf, const Value& to);
// The provisional tests ask these when a test installs them; else every turf is entered and left.
extern bool (*EnterAnswer)(const Value& mover, const Value& turf);
extern bool (*ExitAnswer)(const Value& mover, const Value& turf);

// Runs the built-in member proc of the name on src with the arguments (borrowed): 0 not handled,
// 1 handled, 2 handled and it takes an argument list. *result receives the counted result.
int CallBuiltinProc(Value usr, uint8_t flags, uint32_t name, Value src, const Value* args, uint32_t argc,
                    Value* result);
// Calls the next definition of the running proc's name above it in src's type chain (the
// built-in proc when there is none and it was called as a proc). Arguments borrowed; the result
// is counted.
struct ProcInstance;
Value CallMethod(ProcInstance* running, uint8_t flags, const Value* args, uint32_t argc);

// ---- operations on list-like values (lists and the list views of things) ----
// Indexes are 1-based; ranges run start .. end-1 with start 0 as 1 and end 0 as past the last.
// Values passed in are borrowed. Errors are runtime errors of the running proc.

uint32_t ListValueLength(const Value& list);
// The element at index (not counted for the caller).
Value ListGetItem(const Value& list, uint32_t index);
// list[index] for any index: item, association, var or savefile entry (counted).
Value ListReadIndexed(const Value& list, const Value& index);
void ListAppend(const Value& list, const Value& value);
bool ListRemove(const Value& list, const Value& value);
// A new ordinary list with one reference for the caller.
Value ListCopy(const Value& list, uint32_t start, uint32_t end);
void ListCut(const Value& list, uint32_t start, uint32_t end);
// The position of the first match in start .. end-1, 0 when none.
uint32_t ListFind(const Value& list, const Value& value, uint32_t start, uint32_t end);
void ListAddUnique(const Value& list, const Value& value);
void ListAddList(const Value& list, const Value& other);
bool ListRemoveList(const Value& list, const Value& other);
void ListUnionList(const Value& list, const Value& other);
void ListIntersectList(const Value& list, const Value& other);
void ListIntersectValue(const Value& list, const Value& value);
void ListXorList(const Value& list, const Value& other);
// Appends what typesof yields for each of the values to the list of that id.
void TypesOf(const Value* values, uint32_t count, uint32_t listId);
// container[index] = value (all borrowed). May run world code.
void StoreIndexed(const Value& container, const Value& index, const Value& value);

// A file for reading (mode as fopen's) of a file reference or a path text, after the read check,
// or a temporary copy of a resource file, rewound; null for anything else or a refusal. The
// caller closes it.
FILE* OpenValueFile(const Value& v, const char* mode);

// ---- output recipients ----
// Calls fn with each client index the output target stands for (a mob's client, a client, every
// slot for the world or its contents, the clients of a list's mobs and clients ...).
void ForEachRecipient(Value target, void (*fn)(uint16_t client, void* data), void* data);
// Delivers the shared broadcast message to the clients of the target.
void SendBroadcastToTarget(Value target);
// Delivers the output the shared broadcast message carries: a list's items in turn, a file name
// by appending the texts, anything else to its clients.
void OutputToTarget(Value target);

// ---- containers and map rectangles ----

// The first item of the container of the type sought (or a derived one), or the item a text
// names; null when none. Not counted for the caller.
Value LocateInContainer(const Value& sought, const Value& container);
// Whether the value is an item of the container.
bool IsInContainer(const Value& v, const Value& container);
// For two turfs: the turf at the lowest x, y and z of the two and the spans max - min on each
// axis; true. Otherwise a null corner, spans 0 and false.
bool TurfRectangle(const Value& a, const Value& b, Value* corner, uint16_t* dx, uint16_t* dy, uint16_t* dz);
