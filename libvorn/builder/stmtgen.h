// The statement compiler: the walk over a block's nodes and every statement form (conditions,
// loops, jumps and labels, switch, spawn, return, del, output), dispatching expressions to
// exprgen.h.
#pragma once

#include <cstdint>
#include <functional>

#include "libvorn/builder/codebuf.h"

struct ObjTreeNode;

// Compiles the children of block from first on; false when an expression was not yet defined
// (the context's unfinished node is set and the body must be compiled again later).
bool CompileStatement(CodeContext* context, ObjTreeNode* block, uint32_t first);
// A node as an expression that must leave one value ("missing expression" otherwise).
void CompileValue(CodeContext* context, ObjTreeNode* node);
// CompileStatement with the abort flag set: a fatal emit error ends the body and answers false.
bool CompileProtected(CodeContext* context, ObjTreeNode* block, uint32_t first);
// The local declarations of a var statement: each name is added to the locals and its
// initialiser stored.
void CompileLocalDeclarations(CodeContext* context, ObjTreeNode* node);
// The argument type bits of a declaration's class flags: mob 1, obj 2, turf 32, area 256.
uint16_t FilterBits(uint32_t flags);
// Compiles a proc definition's body into a fresh context and stores its code in record; false
// when the body must wait for a later round (nothing stored). *isPublic tells whether the body
// set public (false when nothing was stored).
bool CompileProcBody(ObjTreeNode* definition, bool verb, ProcRecord* record, bool* isPublic);
// Compiles code outside a proc body (a type's or the world's initialisation) into context: emit
// runs with a fresh generator state. False, with the code rewound, when something it names is
// not yet defined (the caller waits for a later round).
bool CompileInitCode(CodeContext* context, const std::function<void()>& emit);
