// The check every proc's code passes before its first instruction runs: the instruction-set
// rules of the stack verifier (operands inside the code, targets on instruction starts, the
// same depth at every join, never below zero), and the limits of the loaded world: argument,
// local and global indexes and proc ids in range. The answer is kept per proc id, so a proc is
// checked once.
#pragma once

#include <cstdint>
#include <vector>

#include "libvorn/builder/records.h"

struct CodeCheck {
  bool ok = false;
  uint16_t badWord = 0;     // the first word found bad
  const uint16_t* code = nullptr;
  uint32_t length = 0;
};

// The world's limits a proc is checked against.
struct CodeLimits {
  uint32_t args = 0;
  uint32_t locals = 0;
  uint32_t globals = 0;
  uint32_t procs = 0;
};

// Checks code alone; on failure *badWord is the first bad word. *maxDepth (when given) receives
// the deepest stack the code builds.
bool VerifyProcCode(const uint16_t* code, uint32_t length, const CodeLimits& limits, uint16_t* badWord,
                    uint32_t* maxDepth = nullptr);

// What a run of a proc needs of its record, made once per proc (and again when the record or its
// code changes): the code, the parameter and local counts, the check and the deepest stack.
// Aligned to 64 bytes, so a proc id finds its entry by a shift.
struct alignas(64) ProcEntry {
  const ProcRecord* rec = nullptr;
  uint32_t codeId = 0xFFFF;
  uint32_t stamp = 0;   // this making's own number (from 1): a remade entry has a new one
  const uint16_t* code = nullptr;   // quickened once verified (QuickenProcCode)
  uint32_t length = 0;
  uint32_t params = 0;
  uint32_t locals = 0;
  uint32_t maxDepth = 0;
  uint32_t flags = 0;        // the record's
  // The places a foreground run of verified code takes for its parameters, locals and deepest
  // stack; 0 when the proc is refused or runs in the background.
  uint32_t plainPlaces = 0;
  // One more than the most arguments a call may bring for the run's places all to be inline
  // (plainPlaces less the parameters, plus the arguments, at most ValueSmallArray's inline
  // places); 0 when plainPlaces is 0 or too many.
  uint32_t plainArgs = 0;
  bool ok = false;
  uint16_t badWord = 0;
};
static_assert(sizeof(ProcEntry) == 64);
// The entry of the proc; none when there is no such proc or it has no code. A refused proc is
// logged once with "QORVA Error: bad code in proc %s". Every call asks for one: an entry whose
// record still holds the same code is answered inline.
const ProcEntry* MakeProcEntry(uint16_t procId);
namespace verifier_internal {
extern std::vector<ProcEntry> entries;
extern size_t entryCount;   // entries.size(), read without a division
}
inline const ProcEntry* ProcEntryOf(uint16_t procId) {
  if (procId < verifier_internal::entryCount) {
    const ProcEntry& e = verifier_internal::entries.data()[procId];
    if (e.code && e.rec->code == e.codeId) return &e;
  }
  return MakeProcEntry(procId);
}
// The kept answer for the proc, made on first use; a refused proc is logged once with
// "QORVA Error: bad code in proc %s".
const CodeCheck& CheckProcCode(uint16_t procId, const uint16_t* code, uint32_t length, const CodeLimits& limits);
// Forgets every kept answer (a new world).
void ResetCodeVerifier();
// The code a run of a verified proc executes: a copy with short forms of common instruction
// sequences (the interpreter's), or the code itself when it has none. The copy lasts until
// ForgetQuickenedCode, which the reset of the entries calls.
const uint16_t* QuickenProcCode(const uint16_t* code, uint32_t length);
void ForgetQuickenedCode();
