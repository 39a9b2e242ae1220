// Runs that wait for an answer from outside (a player's prompt, a child process, another server,
// a file lock, the hub): the table of waits, the premature answer that comes back before its run
// has parked, and the parking of the running proc. The deliverers (interp_services.h) find a
// wait by kind and key and resume its run through the sleep queue, never inside the deliverer.
#pragma once

#include <cstdint>

#include "libvorn/server/interp/exec.h"

enum WaitKind : uint8_t {
  kWaitChild = 0,       // key: process id
  kWaitUpload = 1,      // key: prompt id; heldB the client
  kWaitInput = 2,       // key: prompt id; heldB the client
  kWaitRequest = 3,     // key: request id
  kWaitStartup = 4,     // key: child-server key
  kWaitAlert = 5,       // key: prompt id; heldB the client
  kWaitFileLock = 6,    // key: lock request id; heldA the savefile
  kWaitQuery = 7,       // key: prompt id; heldB the client
  kWaitHubInfo = 8,     // key: hub request id
  kWaitMedal = 9,       // key: hub request id
};

// waitFlags: the answer is not pushed.
constexpr uint8_t kWaitNoAnswer = 0x04;

struct WaitEntry {
  uint8_t kind = 0;
  uint8_t waitFlags = 0;
  uint8_t isFree = 1;
  uint8_t reserved = 0;          // taken for a request being sent; no run yet
  uint32_t key = 0;
  Value heldA = kNullValue;      // kept alive while the run waits
  Value heldB = kNullValue;
  ProcInstance* waiter = nullptr;
  uint16_t client = 0xFFFF;      // the asked client of a prompt, with its record's generation
  uint32_t generation = 0;
  uint32_t typeFlags = 0;        // an input prompt's admitted answer types and list mode
  uint16_t listMode = 0;
};

// Forgets an earlier premature answer; every request does this before it is sent.
void ClearPrematureAnswer();
// The entry a request will use, taken now so that its index (the prompt id) is certain; the
// asked client (0xFFFF none) is recorded with its generation. 0xFFFF when the table is full.
uint16_t ReserveWaitEntry(uint16_t client);
// Gives back a reserved entry whose request was not sent.
void CancelWaitReservation(uint16_t index);
// Parks a detached instance under kind and key (in the reserved entry, or the first free one);
// references are taken on heldA and heldB. A premature answer is delivered at once. The index.
uint16_t AddWaitEntry(ProcInstance* instance, uint8_t kind, uint32_t key, Value heldA, Value heldB, uint8_t waitFlags,
                      uint16_t reserved = 0xFFFF);
// Detaches the running proc as a sleep does and parks it; true when parked (the instruction
// then leaves the C stack), false when the copy could not be made.
bool ParkRunningProc(ExecContext* context, uint16_t reserved, uint8_t kind, uint32_t key, Value heldA, Value heldB,
                     uint8_t waitFlags = 0);
// Delivers an answer (borrowed) to the entry; without a waiter there it becomes the premature
// answer.
void ResumeWaitingProc(uint16_t index, Value answer);
// Frees the entry; a run still waiting in it resumes as if its request had failed (null pushed)
// and the request is cancelled.
void ReleaseWaitEntry(uint16_t index);
// Releases every entry and the premature answer (world shutdown).
void ReleaseAllWaits();
// The first entry with a waiter of the kind and key; 0xFFFF when none.
uint16_t FindWaitEntry(uint8_t kind, uint32_t key);
// A key for a new request that no entry uses: a random 31-bit word (peers take a negative key
// for none), so that nobody can answer a request by guessing its key.
uint32_t NewWaitKey();

uint16_t WaitEntryCount();
WaitEntry* GetWaitEntry(uint16_t index);
// The held values of every entry and the premature answer, for the reference scan.
void VisitWaitValues(void (*visitor)(Value* v));
// Checks the kind-0 waits for ended children (the per-tick poll).
void PollChildWaits();

// The body of the input instructions (variant 0: input_legacy, 1: prompt, 2: prompt_typed); 1
// when the run was parked, else the answer was pushed (or a runtime error raised).
int PromptClientInput(ExecContext* context, int variant);
// The client of a player value: a client, a mob with a player, a key text; 0xFFFF when none.
uint16_t ClientOfPlayer(const Value& v);
