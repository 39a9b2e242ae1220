// Provisional code contexts (see pending_backend.h): until the code generator lands a context
// holds only its end word and the assignments emit nothing, so every proc compiles to "end".
#include <cstdlib>
#include <new>
#include <vector>

#include "libvorn/builder/ctables.h"
#include "libvorn/builder/pending_backend.h"

struct CodeContext {
  std::vector<uint16_t> code{0};
};

CodeContext* WorldInitContext = nullptr;

CodeContext* OpenCodeContext() { return new CodeContext; }
void CloseCodeContext(CodeContext* context) { delete context; }
bool CodeContextHasCode(const CodeContext* context) { return context && context->code.size() > 1; }
void ResolveCodeJumps(CodeContext*) {}

uint16_t InternCodeContextProc(CodeContext* context) {
  if (!context) return kNoTableId;
  IdArray code;
  InitIdArray(&code);
  code.count = static_cast<uint16_t>(context->code.size());
  code.ids = context->code.data();
  uint16_t codeId = InternIdList(&code);
  if (codeId == kNoTableId) return kNoTableId;
  ProcRecord proc;
  InitProcRecord(&proc);
  proc.code = codeId;
  return InternProc(&proc);
}

void AssignValueToSrcVar(CodeContext*, uint16_t, Value) {}

uint16_t VarNameId(int32_t var, bool isStringId) {
  if (var < 0) return kNoTableId;
  return isStringId ? static_cast<uint16_t>(var) : VarValueName(static_cast<uint16_t>(var));
}
