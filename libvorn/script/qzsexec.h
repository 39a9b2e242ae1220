// The QZS executor: runs the byte code of one compiled procedure on a stack of values with two
// variable tables. Each run gets a fresh executor, so nothing survives a run but what the code
// stores into objects. The code is checked as it runs: an operand, constant, slot, count or jump
// that is out of range, or a jump that does not go forward, ends the run with a null result, so
// a run takes at most as many steps as the code has bytes.
#pragma once

#include <cstdint>

#include "libvorn/script/qzsobject.h"
#include "libvorn/script/qzsproc.h"

class QZSExecutorData : public QZSObjectData {
public:
  QZSExecutorData();
  explicit QZSExecutorData(QZSKernelData* kernel);
  ~QZSExecutorData() override;

  // Runs a procedure value (compiling it first when needed) and answers its result; null for a
  // value that is no procedure, a procedure that does not compile, or a run stopped by bad code.
  QZSValue Start(const QZSValue& value);
  // The instruction loop from pc; false when bad code stopped it.
  bool Run();
  // What `new` makes of a path: a copy of the object the kernel defines there, or null.
  QZSValue CallPath(const QZSValue& value);
  // Fills the text macro codes of a text with the arguments from index first on.
  QZSString FormatText(const QZSValue& text, const QZSValueList& arguments, int first);

  QZSValue procValue;
  QZSProcData* proc = nullptr;
  int32_t pc = 0;
  QZSValue result;
  QZSValueList stack;
  QZSValueList vars0;
  QZSValueList vars1;
};
