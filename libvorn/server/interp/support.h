// Routines the instructions and the built-in procs share: the type test of values, reads of
// associative lists, the lookup of a proc by name in an id array of procs, copying a file tree
// and the proc profiler's stamps.
#pragma once

#include <cstdint>
#include <cstdio>

#include "libvorn/utils/value.h"

struct ExecContext;

// 1 when v is of type t or derives from it (by their type paths); values that are no types are
// compared by code and data.
int IsOfType(Value v, Value t);

// The value associated with key in the list's associations (not counted), null when none;
// *found tells whether the key was there.
Value ListAssocGet(Value list, Value key);
Value ListAssocFind(Value list, Value key, bool* found);
// Whether v is a list with associations.
bool ListHasAssoc(Value v);

// The proc of the id array whose name is the name id, the one met when *depth reaches 0 (each
// match takes one); with exact clear and no match, the search is repeated on the last path
// segment of each proc. 0xFFFF when none.
uint16_t FindProcInIdArray(uint32_t idArray, uint32_t name, uint32_t* depth, bool exact);

// Copies the directory tree at source into destination; 1 when everything was copied. Symbolic
// links are not followed (a link is skipped and reported), and trees deeper than
// kCopyTreeDepth directories are cut there.
constexpr int kCopyTreeDepth = 64;
int CopyFileTree(const char* source, const char* destination);
// The destination of one copied file, empty and with the source's attributes; none when it
// cannot be had. A symbolic link at path is never opened through.
FILE* OpenCopyTarget(const char* path, FILE* source);

// A new run-time string of the text of a followed by the text of b; its id (no reference taken).
// 0xFFFF ("Out of memory!" in the server log) when it cannot be made.
uint32_t ConcatStrings(uint32_t a, uint32_t b);

// The thing tagged with a text, or the first thing of a type or a derived type (an area type
// without one gets a new area); null else. Not counted for the caller.
Value LocateInWorld(Value type);
// Whether v is an icon: an image resource file, an icon datum or an icon heap object.
bool IsIconValue(Value v);
// A new image (counted) from the arguments icon, loc, icon_state, layer, dir, pixel_x, pixel_y
// and one more (borrowed), argc of them, declared of them in the constructor's form.
Value ConstructImage(const Value* args, uint32_t argc, uint32_t declared, uint16_t imageType);
// A new list (counted) of as many items as the first size, each a list made from the remaining
// sizes in the same way; an empty list without sizes. The sizes are borrowed.
Value NewNestedList(const Value* sizes, uint32_t count);

// Whether the world may open or change its port to the port text (null: any port): yes once a
// port is open and for "none" or the open port's number; otherwise the person running the
// server is asked.
bool ConfirmOpenPort(const char* portText);
// A heap object (counted) holding a new, empty script kernel; null when it cannot be made.
Value NewScriptKernelValue();

// Restarts the profile clocks of every context of the running chain.
void RestampProfileClocks();
