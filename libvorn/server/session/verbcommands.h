// The commands a player sends: verbs, movement keys, mouse actions, clicked links (Topic) and the
// answers to procs and typed arguments that wait on the player. Each is turned into a call of a
// world proc with usr the player's mob, after the references the client names are decoded and the
// verb's source settings are checked for this player. The dispatcher of client messages calls
// the handlers; the CGI requests call HandleClientTopic.
#pragma once

#include <cstdint>

#include "libvorn/server/interp/interp_services.h"
#include "libvorn/utils/value.h"

class NetMsg;

// Reference kinds of the references exchanged with clients (a byte kind and a u32 id).
enum ClientRefKind : uint8_t {
  kRefNull = 0,        // id 0xFFFF
  kRefObj = 1,
  kRefMob = 2,
  kRefTurfXY = 3,      // client to server: x in the low 16 bits, y in the high, 0-based
  kRefArea = 4,
  kRefResource = 5,
  kRefText = 6,
  kRefTurf = 7,        // by map-cell index
  kRefClient = 8,      // client to server: the client itself
  kRefOther = 9,       // the type code in the top 8 bits, the id in the low 24
  kRefNumber = 10,     // the float bits
};

// The fixed head of a command (message 2 and the typed-argument messages).
struct CommandHeader {
  uint16_t kind = 0;     // 0, 1 direction; 2 verb; 3 click; 4 double click; 5 mouse up; 6 mouse down;
                         // 7 mouse proc by id; 8 mouse over
  uint16_t id = 0;
  uint8_t sourceKind = kRefNull;
  uint32_t sourceId = 0xFFFF;
};

// Message 2: reads the command and its arguments and runs it.
void RunClientCommand(NetMsg* msg, uint16_t index);
// Runs a decoded command; args are borrowed. May run world code.
void ExecuteClientCommand(uint16_t index, const CommandHeader& header, const Value* args, uint32_t argc);
// Whether v may serve the client as a verb's source (isSource) or as an argument of the setting
// kind, range and type mask.
bool VerbCandidateAllowed(uint16_t index, const Value& v, uint16_t kind, int range, uint32_t mask, bool isSource);
// Reads one argument of the command encoding at cur; the Value is counted. source and soFar (the
// arguments read before it, borrowed) feed an argument-list proc. May run world code.
Value ReadCommandArgument(uint16_t index, const Value& source, const Value* soFar, uint32_t position, NetMsg* msg,
                          uint32_t& cur);
// The thing a client's reference names, null when it names nothing that exists or nothing the
// client may name (texts and other kinds only when they were handed to the client). Not counted.
Value DecodeClientRef(uint16_t index, uint8_t kind, uint32_t id);
void EncodeClientRef(const Value& v, uint8_t* kind, uint32_t* id);
// Runs the client's Topic for a clicked link (topic is a string id); callback (optional) gets the
// result, also when no client record exists. May run world code.
void HandleClientTopic(uint32_t topic, uint16_t index, ProcResultCallback callback, void* data);
// Messages 99 and 100 (a prompt's typed answer: match, completions), 169 (an interface query's
// answer), 57 and 63 (a typed argument of a command being written: match, completions).
void HandleArgumentMatch(NetMsg* msg, uint16_t index);
void HandleArgumentCompletion(NetMsg* msg, uint16_t index);
void HandleWaitKind7Reply(NetMsg* msg, uint16_t index);
void HandleTypedArgumentMatch(NetMsg* msg, uint16_t index);
void HandleTypedArgumentCompletion(NetMsg* msg, uint16_t index);

// Whether the client was shown v: a mouse action may name only such things. Objs, mobs and areas
// in its lists, screen, images, stat object or held values, its mob and eye, turfs of its scan
// rectangle and what stands on them.
bool ClientWasShown(uint16_t index, const Value& v);
// Message 57 to the client: the reference and the extra word. Message 63: the texts.
void SendRefToClient(uint16_t index, const Value& v, uint32_t extra);
void SendCompletionList(uint16_t index, char** names, uint32_t count);
