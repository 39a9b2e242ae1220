// The code-context services of pending_backend.h on the real code buffer, and the words the
// code generator does not compile yet.
#include "libvorn/builder/codebuf.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/pending_backend.h"
#include "libvorn/builder/vornbuilder.h"

CodeContext* WorldInitContext = nullptr;

CodeContext* OpenCodeContext() { return new CodeContext(GlobalLexer); }
void CloseCodeContext(CodeContext* context) { delete context; }
bool CodeContextHasCode(const CodeContext* context) { return context && !context->code.empty(); }
void ResolveCodeJumps(CodeContext* context) {
  if (context) context->ResolveJumps();
}

uint16_t InternCodeContextProc(CodeContext* context) {
  if (!context || context->record.code == kNoTableId) return kNoTableId;
  return InternProc(&context->record);
}

// Until their emitters land the words the code generator does not compile yet (the remaining
// built-in forms) compile to nothing and report nothing, so that worlds using them still build.
void CompilePendingWord(CodeContext*, ObjTreeNode*) {}

uint16_t VarNameId(int32_t var, bool isStringId) {
  if (var < 0) return kNoTableId;
  return isStringId ? static_cast<uint16_t>(var) : VarValueName(static_cast<uint16_t>(var));
}
