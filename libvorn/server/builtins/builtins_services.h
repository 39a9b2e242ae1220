// What the interpreter, the world model and the server call on the built-in procedures and world
// operations: the built-in variables, the list operations and associations, the output
// recipients and the map refresh of clients, the file-access check and file output, the view
// sizes, and the member procs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "libvorn/server/interp/interp_services.h"
#include "libvorn/utils/value.h"

struct ExecContext;
struct ProcInstance;

// ---- built-in variables ----

// A var of a thing by name id (not counted for the caller): the built-in of the thing's kind, or
// its user var. Kinds without vars raise "Cannot read ..." and give null.
Value ReadBuiltinVar(const Value& thing, uint32_t var);
// The user var of a datum as ReadBuiltinVar reads it (not counted), when that read runs and
// reports nothing: false for another value, a dead datum, a built-in name or a var the datum does
// not have.
bool PeekDatumVar(const Value& datum, uint32_t var, Value* out);
// Writes a var of a thing (value borrowed). May run world code; may end the running proc.
void WriteBuiltinVar(const Value& thing, uint32_t var, const Value& value);
// container[index] = value (value borrowed): savefile paths, vars lists by name, list items by
// number, associations of ordinary lists.
void StoreIndexed(const Value& container, const Value& index, const Value& value);
// Test seams: installed, they stand in for the real reader and writer.
extern Value (*BuiltinVarReader)(const Value& thing, uint32_t var);
extern void (*BuiltinVarWriter)(const Value& thing, uint32_t var, const Value& value);
// A new list of the Values of ids[start-1 .. end-2] with the code (end exclusive; start 0 is 1,
// end 0 one past the last); 0xFFFF for an empty slice or no array; "list index out of bounds"
// for a bound past the count.
uint32_t CopyIdArraySlice(uint32_t idArray, uint32_t start, uint32_t end, uint8_t code);
// A new list (its id, one reference for the caller; 0xFFFF when none can be had) mapping each
// proc to how many of its frames sleep or wait: the sleep queue's runs in queue order, then the
// wait table's in table order, each frame of a run's detached chain counted.
uint32_t CountPendingProcs();

// ---- lists ----

// Codes 15-28, 44-57, 64-68 and 70-73.
inline constexpr bool IsListLikeCode(uint8_t code) {
  return (code >= 15 && code <= 28) || (code >= 44 && code <= 57) || (code >= 64 && code <= 68) ||
         (code >= 70 && code <= 73);
}
// Errors are runtime errors of the running proc; without one they are only reported and the
// operation gives its failure value (null, false, 0) or has no effect.
uint32_t ListValueLength(const Value& list);
// Not counted for the caller.
Value ListGetItem(const Value& list, uint32_t index);
void ListSetItem(const Value& list, uint32_t index, const Value& value);
// list[index], counted for the caller.
Value ListReadIndexed(const Value& list, const Value& index);
void ListAppend(const Value& list, const Value& value);
bool ListRemove(const Value& list, const Value& value);
// A new ordinary list with one reference for the caller; null after an error.
Value ListCopy(const Value& list, uint32_t start, uint32_t end);
void ListCut(const Value& list, uint32_t start, uint32_t end);
// The position of the first match in start .. end-1 (start 0 is 1, end 0 the end), 0 when none.
uint32_t ListFind(const Value& list, const Value& value, uint32_t start, uint32_t end);
void ListAddUnique(const Value& list, const Value& value);
void ListAddList(const Value& list, const Value& other);
bool ListRemoveList(const Value& list, const Value& other);
void ListUnionList(const Value& list, const Value& other);
void ListIntersectList(const Value& list, const Value& other);
void ListIntersectValue(const Value& list, const Value& value);
void ListXorList(const Value& list, const Value& other);
void ListAssignContents(const Value& view, const Value& other);
// Appends what typesof yields for each of the values to the list of that id.
void TypesOf(const Value* values, uint32_t count, uint32_t list);
void AddSubtypesToList(uint32_t type, uint32_t list);
// The list procs Add, Remove, Find, Copy, Cut, Swap and Insert on a list-like src; false when
// name is none of them or src is not list-like. *result is counted.
bool CallListProc(uint32_t name, const Value& src, const Value* args, uint32_t argc, Value* result);

// list[key] = value; the caller's reference on value passes to the list.
void ListSetAssoc(const Value& list, const Value& key, const Value& value);
void ListAssocAdd(uint32_t list, const Value& key, const Value& value);
void ListAssocAccumulate(uint32_t list, const Value& key, const Value& value);

// ---- output recipients and map refresh ----

// Calls fn with each client index the output target stands for (a mob's client, a client, every
// slot for the world or its contents, the clients of a list's mobs and clients ...).
void ForEachRecipient(Value target, void (*fn)(uint16_t client, void* data), void* data);
// Sends the shared broadcast message to the target's clients, each once.
void SendBroadcastToTarget(Value target);
void BroadcastToAreaMobs(uint32_t area);
// Raises the refresh flags of the clients whose rectangles hold the turf.
void RefreshClientsSeeingTurf(const Value& turf);
inline void RefreshClientsSeeingTurf(uint32_t cell) { RefreshClientsSeeingTurf(Value{1, {0, 0, 0}, cell}); }
// Test seam: installed, it gets the cells asked about instead of the clients being marked.
extern void (*TurfRefreshHook)(uint32_t cell);
void RefreshClientsSeeingTurfs(const Value& first, const Value& second);
// The mob forgets its client, then its Logout runs. Runs world code.
void MobLogoutDetach(const Value& mob);

// ---- file access, file output, view sizes ----

// Access kinds of CheckFileAccess.
enum FileAccessKind { kFileRead = 0, kFileWrite = 1, kFileDelete = 2 };
// Whether world code may access the path (kinds above) in the server's safety mode. When allowed
// and canonical is given, it receives the canonical path, which is the one to open, create or
// delete. A null path is refused in every mode. A refusal after the supervisor said no raises
// "Safety violation: ...".
bool CheckFileAccess(const char* path, int kind, std::string* canonical = nullptr);
// The supervisor's write grants and read grants of this run are forgotten (world start, tests).
void ClearFileGrants();
// Test seam: installed, it answers in place of the check (canonical = the path as given).
extern bool (*FileAccessAnswer)(const char* path, int kind);
// The file a value names (a file reference or a path text, after the check), opened with the mode
// (fopen's), or a temporary copy of a resource file, rewound; null for anything else or a
// refusal. Modes with 'w', 'a' or '+' need write access. The caller closes it.
FILE* OpenValueFile(const Value& value, const char* mode);
// Appends text without its macro codes to the file (none: the server log); success.
bool AppendTextToFile(const char* text, uint32_t fileName, bool lineBreak);
// Delivers the output the shared broadcast message carries: a list's items in turn, a file name
// by appending the texts, anything else to its clients.
void OutputToTarget(Value target);
// The width and height of a view size (a number n: 2n+1; a size text); "invalid view size".
void ViewSizeOfValue(const Value& size, int* width, int* height);
// Pops the size and center of a view-family instruction; the center's reference passes to *center.
void ViewArguments(ExecContext* context, Value* center, int* width, int* height);
inline constexpr int kDefaultViewSize = -12345;

// ---- other built-ins ----

// Stops the walker of a thing (a walk started by world code); nothing when it has none.
void StopWalking(const Value& thing);
// Whether mover may enter turf: true for a false turf, else the truth of the turf's Enter(mover,
// from) (flags 0x12). Runs world code.
bool TestEnter(const Value& usr, const Value& mover, const Value& turf, const Value& from);
// Whether mover may leave turf (towards to): true for a false turf, else the truth of the turf's
// Exit(mover, to). Runs world code.
bool TestExit(const Value& usr, const Value& mover, const Value& turf, const Value& to);

// Runs the built-in member proc of the name on src. The arguments hold one reference each; the
// call releases them all. *handled (left alone when the name is not built in for src) becomes 1,
// or 2 when the built-in takes named arguments and an argument list. With a callback the result
// goes to it (and is released) and the answer is null; else the result is counted for the caller.
// Runs world code.
Value CallBuiltinProc(Value usr, uint8_t flags, uint32_t name, Value src, Value* args, uint32_t argc,
                      ProcResultCallback callback, void* data, uint8_t* handled);
// Calls the next definition of the running proc's name above it in src's type chain (the
// built-in proc when there is none and it was called as a proc). Arguments borrowed; the result
// is counted.
Value CallMethod(ProcInstance* running, uint8_t flags, const Value* args, uint32_t argc);

// ---- containers and map rectangles ----

// The first item of the container of the type sought (or a derived one), or the item a text
// names; null when none. Not counted for the caller.
Value LocateInContainer(const Value& sought, const Value& container);
// Whether the value is an item of the container.
bool IsInContainer(const Value& v, const Value& container);
// For two turfs: the turf at the lowest x, y and z of the two and the spans max - min on each
// axis; true. Otherwise a null corner, spans 0 and false.
bool TurfRectangle(const Value& a, const Value& b, Value* corner, uint16_t* dx, uint16_t* dy, uint16_t* dz);

// ---- directions, view lists and block lists ----

// The turned direction (left = counter-clockwise); a value that is no compass direction gives a
// random one.
uint8_t TurnLeft45(uint8_t dir);
uint8_t TurnLeft90(uint8_t dir);
uint8_t TurnRight45(uint8_t dir);
uint8_t TurnRight90(uint8_t dir);
// The larger of the x and y distances of two turfs (a non-turf counts as cell 0, 0, 0).
uint16_t TurfDistance(const Value& a, const Value& b);
// The direction of get_dir from a to b (0 when either is on no turf).
uint8_t GetDirBetween(const Value& a, const Value& b);

// A location list: a malloc'ed array of Values, each holding a reference, with its capacity and
// count. The list builders append to it.
struct LocList {
  Value** items;
  uint32_t* capacity;
  uint32_t* count;
};
// Appends v with a reference (the array grows as needed).
void AddToLocList(const Value& v, LocList list);
// Every turf of the rectangle between two corners, x fastest, then y, then z.
void BlockList(const Value& a, const Value& b, LocList list);
// What the centre sees or has in range within width x height (-12345: the default view size),
// filtered by the kind bits; the O forms leave the centre out.
void ViewList(const Value& centre, LocList list, int width, int height, uint32_t kind);
void OViewList(const Value& centre, LocList list, int width, int height, uint32_t kind);
void RangeList(const Value& centre, LocList list, int width, int height, uint32_t kind);
void ORangeList(const Value& centre, LocList list, int width, int height, uint32_t kind);
// Everything inside a container (a turf, obj, mob, area or their contents lists), filtered.
void LocContentsList(const Value& container, LocList list, uint32_t kind);

// ---- steps and walks of world code, through the world's walker table ----

// A step moves the mover at once (Move and the world procs it calls may run); true when it moved.
bool StepInDir(const Value& mover, uint8_t dir, uint16_t speed);
bool StepTo(const Value& mover, const Value& target, uint16_t minimum, uint16_t speed);
bool StepAway(const Value& mover, const Value& target, uint16_t maximum, uint16_t speed);
bool StepTowards(const Value& mover, const Value& target, uint16_t speed);
bool StepRand(const Value& mover, uint8_t failFlag, uint16_t speed);
// A walk starts, replaces or (direction 0) stops the mover's walker; lags are in ticks.
void WalkInDir(const Value& mover, uint8_t dir, uint16_t lag, uint16_t speed);
void WalkTo(const Value& mover, const Value& target, uint16_t minimum, uint16_t lag, uint16_t speed);
void WalkAway(const Value& mover, const Value& target, uint16_t maximum, uint16_t lag, uint16_t speed);
void WalkTowards(const Value& mover, const Value& target, uint16_t lag, uint16_t speed);
void WalkRand(const Value& mover, uint16_t lag, uint16_t speed);
// The turf one step from the atom's turf by each rule, or null.
Value GetStepOfAtom(const Value& atom, uint8_t dir);
Value GetStepTo(const Value& atom, const Value& target, uint16_t minimum, uint16_t speed);
Value GetStepAway(const Value& atom, const Value& target, uint16_t maximum, uint16_t speed);
Value GetStepTowards(const Value& atom, const Value& target);
Value GetStepRand(const Value& atom, uint8_t failFlag, uint16_t speed);

// A test seam of the step and walk routines: installed, they call it instead of moving (the
// routine's name, the mover and target, the numbers in parameter order) and answer its result
// (the step's truth; ignored for walks).
struct MovementCall {
  const char* routine;
  Value mover;
  Value target;
  uint32_t numbers[4];
  int count;
};
extern bool (*MovementHook)(const MovementCall& call);

// ---- what the built-ins call on other units ----

// The built-in procs of the world, savefiles, datums' default save and load and the special
// objects (arguments borrowed). A call that takes the callback over sets *callbackTaken. The result
// is counted.
Value CallOutsideBuiltinProc(Value usr, uint32_t name, Value src, const Value* args, uint32_t argc,
                             ProcResultCallback callback, void* data, bool* callbackTaken);
// The candidates of the pending input request under key when it belongs to the client; false
// for none or another client's request.
bool PendingInputCandidates(uint16_t client, int32_t key, Value* candidates);
