// The settings of a proc or verb that its body states at compile time: the set statement (name,
// description, category, hidden, public, waitfor, invisibility, popup menu, background, instant)
// and the source setting of a verb (how players reach src), stored into the body's ProcRecord
// flags and fields. The statement compiler calls CompileSetStatement for every set statement.
#pragma once

#include <cstdint>

#include "libvorn/builder/codebuf.h"

struct ObjTreeNode;

// Proc flag bits the set statement writes.
inline constexpr uint32_t kProcHidden = 0x1;
inline constexpr uint32_t kProcSrcEquals = 0x2;       // set src = ...
inline constexpr uint32_t kProcWaitfor = 0x4;         // set by default
inline constexpr uint32_t kProcInvisibilitySet = 0x8;
inline constexpr uint32_t kProcInvisible = 0x10;
inline constexpr uint32_t kProcNoCategory = 0x20;
inline constexpr uint32_t kProcNoPopupMenu = 0x40;
inline constexpr uint32_t kProcBackground = 0x100;
inline constexpr uint32_t kProcInstant = 0x200;

// Source kinds of verbs (and of argument in-clauses) with their default ranges.
inline constexpr uint8_t kRangeDefault = 125;       // no distance given
inline constexpr uint8_t kRangeClientView = 126;    // the client's view at its default distance

// Every child of the set node; diagnostics for what it does not understand.
void CompileSetStatement(CodeContext* context, ObjTreeNode* node);
// The source setting from its right-hand side (equals: the = form).
void CompileSrcSetting(CodeContext* context, ObjTreeNode* node, bool equals);
// The distance and centre of view(), oview(), range() and orange(): true with *range when the
// arguments are acceptable.
bool ParseViewArguments(CodeContext* context, ObjTreeNode* node, uint8_t* range);

// The arguments of a proc's .arg node: each declaration's type flags (as clause or declared
// type), in-clause kind and range, and default; the descriptors are added and each default gets
// code at the start of the body that stores it when the argument is null.
void CompileArgumentDeclarations(CodeContext* context, ObjTreeNode* argNode);
// An in-clause's source: the kind, range and (when *typeFlags is 0) default type flags; any
// other expression becomes an argument proc (kind 64, range its index) unless argumentName is
// 0xFFFF, which answers false.
bool CompileInClause(CodeContext* context, ObjTreeNode* node, uint32_t* typeFlags, uint8_t* range,
                     uint8_t* kind, uint16_t argumentName);
// A proc returning the expression, with the current proc's arguments and the one being declared;
// its id, or 0xFFFF when the build only parses.
uint16_t CompileArgumentProc(CodeContext* context, ObjTreeNode* expression, uint16_t argumentName);
