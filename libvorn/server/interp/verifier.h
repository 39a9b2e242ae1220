// The check every proc's code passes before its first instruction runs: the instruction-set
// rules of the stack verifier, and the limits of the loaded world (argument, local and global
// indexes, proc ids). The answer is kept per proc id, so a proc is checked once.
#pragma once

#include <cstdint>

struct CodeCheck {
  bool ok = false;
  uint16_t badWord = 0;     // the first word found bad
  uint16_t maxDepth = 0;
  const uint16_t* code = nullptr;
  uint32_t length = 0;
};

// The kept answer for the proc, made on first use; a refused proc is logged once with
// "QORVA Error: bad code in proc %s".
const CodeCheck& CheckProcCode(uint16_t procId, const uint16_t* code, uint32_t length);
// Forgets every kept answer (a new world).
void ResetCodeVerifier();
