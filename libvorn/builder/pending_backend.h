// Services of the compiler back end that the project loader, the compile pass, the map files and
// the instance queries call before their own modules exist. Their provisional bodies are in
// pending_backend.cpp (resolution, names and settings), pending_codegen.cpp (code contexts and
// the assignments of the code generator) and pending_interface.cpp (skins); each is replaced by
// the real module when it lands.
#pragma once

#include <cstdint>

#include "libvorn/builder/project.h"
#include "libvorn/builder/symfile.h"
#include "libvorn/builder/value.h"

struct ObjTreeNode;

// ---- Names and constants ----
// The var named word as seen from a type node: its index (with *flags: bit 1 the index is a
// string id) or -1 when there is none.
int32_t FindVar(ObjTreeNode* typeNode, uint16_t word, uint8_t* flags);
// The var a path names (resolved from node), or -1.
int32_t ResolveVarPath(ObjTreeNode* node, uint16_t pathId);
// The constant value of a var; false when it has none.
bool VarConstantValue(int32_t var, Value* value);
// The string id of a var's name: the index itself when it is a string id, else the name of the
// var value.
uint16_t VarNameId(int32_t var, bool isStringId);

// ---- Resolution and settings ----
// The round's change flag.
void MarkRoundChanged();
// Clears the resolution state (bits 16-23) of every node of the subtree.
void ResetSubtreeState(ObjTreeNode* node);
// Frees the compile state of the previous compile (the FILE_DIR list included).
void ResetCompileState();
void SetExplicitParents(ObjTreeNode* root);
void AddParentLink(ObjTreeNode* child, ObjTreeNode* parent, uint16_t parentPathId);
// One resolution round over the root's children; true when it changed something. Sets
// *complete when the whole tree is resolved.
bool RunResolutionRound(ObjTreeNode* root, bool* complete);
void CheckCrossReferences(ObjTreeNode* node, bool* reported);
void InitCompileTimeVars();
// Whether the project is marked as created before version 455 (the map-format advice).
bool ProjectCreatedBefore455();

// ---- Scripts and skins ----
uint16_t LoadScripts();

// ---- Code generation ----
struct CodeContext;
// Opens a fresh code context on the global lexer; closing frees it.
CodeContext* OpenCodeContext();
void CloseCodeContext(CodeContext* context);
// Whether the context holds code beyond its end word.
bool CodeContextHasCode(const CodeContext* context);
void ResolveCodeJumps(CodeContext* context);
// Interns the context's code as a proc; its id, or 0xFFFF.
uint16_t InternCodeContextProc(CodeContext* context);
// Emits "var = value" on src.
void AssignValueToSrcVar(CodeContext* context, uint16_t varName, Value value);
// The world-initialisation context while the compile pass runs, else null.
extern CodeContext* WorldInitContext;
