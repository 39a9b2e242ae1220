// Services of the compiler back end that the project loader, the compile pass, the map files and
// the instance queries call before their own modules exist. Their provisional bodies are in
// pending_backend.cpp (project state and scripts), pending_codegen.cpp (code contexts and
// the assignments of the code generator) and pending_interface.cpp (skins); each is replaced by
// the real module when it lands.
#pragma once

#include <cstdint>

#include "libvorn/builder/lookup.h"
#include "libvorn/builder/project.h"
#include "libvorn/builder/resolve.h"
#include "libvorn/builder/symfile.h"
#include "libvorn/builder/value.h"

struct ObjTreeNode;

// ---- Project state ----

// ---- Skins ----

// ---- Code generation ----
// The string id of a var's name: the index itself when it is a string id, else the name of the
// var value.
uint16_t VarNameId(int32_t var, bool isStringId);
struct CodeContext;
// Opens a fresh code context on the global lexer; closing frees it.
CodeContext* OpenCodeContext();
void CloseCodeContext(CodeContext* context);
// Whether the context holds code beyond its end word.
bool CodeContextHasCode(const CodeContext* context);
void ResolveCodeJumps(CodeContext* context);
// Interns the context's code as a proc; its id, or 0xFFFF.
uint16_t InternCodeContextProc(CodeContext* context);
// The built-in forms the code generator does not compile yet (sound, icon, file, input, pick,
// initial, issaved, istype): nothing emitted (the walk pushes null where a value is expected).
void CompilePendingWord(CodeContext* context, ObjTreeNode* node);
// The world-initialisation context while the compile pass runs, else null.
extern CodeContext* WorldInitContext;
