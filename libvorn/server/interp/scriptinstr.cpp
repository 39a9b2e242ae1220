// The script instructions: a new script object, loading and saving its variables, eval and
// compiling a procedure in a script object. Operands stay on the stack while the routine runs, so
// a runtime error it raises releases them with the proc.
#include "libvorn/builder/opcodes.h"
#include "libvorn/server/builtins/qzsvalues.h"
#include "libvorn/server/interp/operands.h"
#include "libvorn/server/interp/support.h"

namespace {

int OpScriptNewKernel(ExecContext* c) {
  PushContextValue(c, NewScriptKernelValue());
  return kOpNext;
}

int OpScriptPair(ExecContext* c) {
  const uint16_t op = c->code[c->pc];
  Value r = op == qzop::kScriptParse        ? QZSLoadVars(StackValue(c, 1), StackValue(c))
            : op == qzop::kScriptExportText ? QZSSaveVars(StackValue(c, 1))
                                            : QZSCompileIn(StackValue(c, 1), StackValue(c));
  ReplaceOperands(c, r);
  return kOpNext;
}

int OpEval(ExecContext* c) {
  ReplaceTop(c, QZSRun(StackValue(c)));
  return kOpNext;
}

const bool kScriptHandlersSet = [] {
  OpHandlers[qzop::kScriptNewKernel] = OpScriptNewKernel;
  OpHandlers[qzop::kScriptParse] = OpScriptPair;
  OpHandlers[qzop::kScriptExportText] = OpScriptPair;
  OpHandlers[qzop::kScriptPrepare] = OpScriptPair;
  OpHandlers[qzop::kEval] = OpEval;
  return true;
}();

}  // namespace
