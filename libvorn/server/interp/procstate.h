// The holders that keep Values across a call that may run world code (a proc can delete anything,
// including what the caller holds). Each live state is linked into one process-wide list in the
// order of the C++ stack; erasing a thing nulls every held Value that names it, so a caller reads
// null instead of a dead id after the call.
#pragma once

#include "libvorn/utils/value.h"

class HardCodedProcState {
public:
  // Both held Values null; the state becomes the head of the live list.
  HardCodedProcState();
  // Unlinks the state (states end in LIFO order).
  virtual ~HardCodedProcState();
  HardCodedProcState(const HardCodedProcState&) = delete;
  HardCodedProcState& operator=(const HardCodedProcState&) = delete;

  // Nulls each held Value equal to the erased one, then passes the erase to the next state.
  virtual void EraseRef(Value erased);

  Value held[2];
  HardCodedProcState* next;
};

// The state of a built-in proc call: usr and src, and the call's arguments (the caller's array,
// one reference each), whose entries an erasure nulls like the held Values.
class HardCodedProcWithArgs : public HardCodedProcState {
public:
  HardCodedProcWithArgs(Value usr, Value src, Value* arguments, uint32_t count);
  void EraseRef(Value erased) override;

  Value* args;
  uint32_t argCount;
};

// Values kept across a call, each held with a reference: an erasure counts and clears the ones
// that name the erased thing; the state releases what it still holds when it ends.
class CountedProcState : public HardCodedProcState {
public:
  ~CountedProcState() override;
  void EraseRef(Value erased) override;
  // A held Value with its reference (null when it was erased); the state holds nothing there
  // after.
  Value Take(int slot = 0);
};

// The state of a client's default New while it sets up the mob it made: held[0] carries the
// mob's creation reference, which an erasure counts and clears (the mob was deleted meanwhile).
class ClientNewProc : public CountedProcState {
public:
  explicit ClientNewProc(Value made);
};

// The most recent live state, or none.
HardCodedProcState* LiveProcStates();
// Erases a thing from every live state.
void EraseFromProcStates(Value erased);
// Forgets every state above mark (states whose frames a jump left without running their ends).
void CutProcStatesTo(HardCodedProcState* mark);
