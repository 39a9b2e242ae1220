// The database instructions: each passes its stack entries to the database proc of its opcode,
// removes them and pushes the result.
#include "libvorn/builder/opcodes.h"
#include "libvorn/server/builtins/dbprocs.h"
#include "libvorn/server/interp/operands.h"

namespace {

int OpDatabase(ExecContext* c) {
  const uint16_t op = c->code[c->pc];
  const int n = QZOp(op).pops;
  const Value* a = &c->stack[c->stackTop - n];
  Value r = kNullValue;
  switch (op) {
    case qzop::kDbNewConnection: r = DbNewCon(); break;
    case qzop::kDbNewQuery: r = DbNewQuery(); break;
    case qzop::kDbConnect: r = DbConnect(a); break;
    case qzop::kDbExecute: r = DbExecute(a); break;
    case qzop::kDbNextRow: r = DbNextRow(a[0], a[1], a[2]); break;
    case qzop::kDbErrorMessage: r = DbErrorMsg(a[0]); break;
    case qzop::kDbClose: r = DbClose(a[0]); break;
    case qzop::kDbIsConnected: r = DbIsConnected(a[0]); break;
    case qzop::kDbRowsAffected: r = DbRowsAffected(a[0]); break;
    case qzop::kDbRowCount: r = DbRowCount(a[0]); break;
    case qzop::kDbQuote: r = DbQuote(a[0], a[1]); break;
    case qzop::kDbColumns: r = DbColumns(a[0], a[1]); break;
    default: break;
  }
  DropStack(c, static_cast<uint16_t>(n));
  PushContextValue(c, r);
  return kOpNext;
}

const bool kDatabaseHandlersSet = [] {
  for (uint16_t op = qzop::kDbNewConnection; op <= qzop::kDbColumns; ++op) OpHandlers[op] = OpDatabase;
  return true;
}();

}  // namespace
