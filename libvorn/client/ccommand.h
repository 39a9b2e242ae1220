// Commands the player issues and their way to the server: the command values' wire form, the
// encoding of arguments, the completion of arguments the server must supply (uploaded files,
// resources by CRC, typed texts the server resolves), the pacing of commands to the world's tick
// in the command queue with its flood limits, and the server's answers that complete them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "libvorn/client/clientvalue.h"

class NetMsg;
struct ArgNode;

// Command value types, the form values travel in within commands: the type of a client value
// type and the data sent for it; "Unexpected cid type %hu\n" and type 0, data 0 for others.
uint8_t CidTypeToComType(uint8_t clientType);
uint32_t CidToComData(uint8_t clientType, uint32_t data);
// The client value of a command value the server sends; "Unexpected com id type %hu\n" and null
// for a type with no client value.
ClientValue ComToClientValue(uint8_t comType, uint32_t data);

// The head of a command, in the order its fields go to the server. (The world server's own
// reading of a command is another type.)
struct ClientCommandHeader {
  uint16_t kind;      // 2 verb; the console's kinds 0 and 1 moves, 3-6 and 8 mouse, 7 drags; 0xFFFF none
  uint16_t verb;      // the verb id, or the console command's code
  uint8_t srcType;    // the source in command value form
  uint32_t srcData;
  uint8_t argc;
};
// Kind and verb 0xFFFF, source type 0 with data 0xFFFF, no arguments.
void InitCommandHeader(ClientCommandHeader& header);

// What a caller submits. args is the parser's list (linked by next), argc long; its texts stay
// the caller's: the queue copies what it keeps.
struct PendingCommand {
  ClientCommandHeader* header;
  ArgNode* args;
  int32_t replyId;       // -1 a command; else the prompt this answers (one argument)
  uint8_t serial;        // the input mode's change counter
  uint8_t origin;        // the input mode: 0x80 a key's release, 0x40 mouse, 8 the short flood limit
  uint16_t originValue;  // the key or button
  uint8_t immediate;     // not paced to the tick
};

// A queued or waiting command: a deep copy that owns its arguments and their texts.
struct QueuedCommand {
  ClientCommandHeader header;
  ArgNode* args;         // argc nodes, linked in order
  int32_t replyId;
  uint8_t serial, origin;
  uint16_t originValue;
  uint8_t immediate;
  QueuedCommand* next;
};
void WaitComFree(QueuedCommand* command);

// A verb command with the console's input mode (all three 0 while the mode is 0).
void SubmitVerbCommand(ClientCommandHeader* header, ArgNode* args, bool immediate);
// The kind-2 record of a parser candidate: its verb id and its source in command value form; its
// arguments are the candidate's list, which the queue copies when it keeps the command.
struct CommandCandidate;
void BuildVerbCommand(const CommandCandidate& candidate, ClientCommandHeader* record);
// The one-argument answer to a server prompt, sent at once unless commands are queued.
void SubmitPromptAnswer(ArgNode* arg, uint32_t promptId);
// Sends now or queues (flood limits, held keys, the tick lag).
void SubmitCommand(PendingCommand& command);
// Completes the arguments and sends the command (2) or the answer (98); false when abandoned.
bool AddIrqCommand(PendingCommand& command);
// Fills the first argument of kind argKind (7 counting as 3) of the waiting command with the value
// and sends it on.
void AddIrqInfoCid(uint8_t argKind, uint8_t valueType, uint32_t data);
// Ends the waiting command: a prompt answer goes on with null arguments, a verb command is freed.
void CancelWaitingCommand();
// Removes a queued command that a newer one of the same kind (and verb, unless -1) replaces.
bool DropLastQueuedCommand(uint16_t kind, int16_t verb, uint8_t origin);
// The queue timer's callback.
void RunCommandQueue();
void EncodeCommandArg(const ArgNode& arg, NetMsg* msg);
// Exactly len characters of text, terminated, in a buffer the next call reuses; the empty string
// (and a report) when a NUL lies among them.
const char* UserStringDecode(const char* text, uint16_t len);


// ---- seams to the resource cache, the world link's file push and the command parser ----
// The user's resource cache: adds (or finds) the open file under its name and type and gives its
// CRC id; whether an entry of that id is there. Unset: no cache.
extern bool (*ClientUploadCacheAdd)(FILE* file, const char* name, int type, uint32_t* crc);
extern bool (*ClientUploadCacheHas)(uint32_t crc);
// Starts pushing the cached entry of that id to the server; false when the push cannot start.
extern bool (*ClientFilePushSink)(uint32_t crc);
// While an alias or macro that a world's script defined runs (ClientServerAliasRunning, cscript.h)
// a file argument is not read: the user did not choose it.
// Whether hub files (savefiles) are off for the current key.
extern bool (*ClientHubFilesDisabled)();

// ---- state, for the front end's and the tests' view ----
extern int64_t ClientLastCommandUs;   // microseconds of the last command sent (the clock's)
extern int ClientCommandTimerId;      // -1 while not armed
uint32_t CommandQueueLength();
QueuedCommand* CommandQueueHead();
QueuedCommand* WaitingCommand();
// Tests and the engine reset: queue, waiting command, held keys and counters emptied.
void ClientCommandQueueReset();
