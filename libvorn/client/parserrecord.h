// The records of the client's typed-command parser: one candidate command per command still in
// play, each owning the singly linked list of its parsed arguments; and the operations of the
// candidate arrays (InlineArray<CommandCandidate>) that own those lists.
#pragma once

#include <cstdint>

#include "libvorn/utils/inlinearray.h"
#include "libvorn/client/clientvalue.h"

// One parsed argument; allocated with new and freed with delete by the candidate that owns it.
struct ArgNode {
  uint8_t kind;          // 0 thing, 1 number, 2 text, 3 file name, 4 key, 5 server query, 6 left out, 8 command text
  uint8_t refType;       // the thing, key or query token (kinds 0, 4, 5)
  uint32_t refData;
  float number;          // kind 1
  const char* text;      // points into the parser's line or at a listed word; not owned
  int16_t textLength;
  ArgNode* next;
};

// One candidate command.
struct CommandCandidate {
  ClientValue command;   // the command reference
  ClientValue source;    // the verb's source once known; null before
  const char* failWord;  // the word at which the candidate failed; none while it is alive
  uint32_t state;        // low byte: index of the word being applied; bits 8-11: 0x100 source known,
                         // 0x200 source found unnamed, 0x400 excluded, 0x800 incomplete
  ArgNode* args;         // in argument order; owned
  uint16_t argCount;     // cleared whenever the list is dropped
};

// Frees a candidate's argument list; args none and argCount 0 afterwards.
void FreeCandidateArgs(CommandCandidate& candidate);
