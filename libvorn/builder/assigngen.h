// The code generator's emitters that turn compile-time values back into code: expression arrays
// (new, list, associative list, new with an argument list, newlist) rebuilt instruction by
// instruction, list defaults stored into src's vars, the single store of a value into a var of
// src that map-instance and type initialisation procs are made of, and the packed settings list
// of a type. The compile pass, the world writer and the initialiser compiler use them.
#pragma once

#include <cstdint>

#include "libvorn/builder/codebuf.h"

struct ObjTreeNode;
struct WordList;

// When node (or its only child) is a list index L[i]: compiles L and i and stores them into the
// index registers (52 0xFFE3, 52 0xFFD8), so that container[index] (0xFFE4) names the element;
// true. Any other node: nothing, false.
bool PrepareIndexTarget(CodeContext* context, ObjTreeNode* node);

// The new list of a declaration with list dimensions (var/L[n]...): one size makes a sized list
// (25), several a list of lists (new list with the sizes); true. Without a size nothing is
// emitted: false.
bool CompileListDimensions(CodeContext* context, ObjTreeNode* declaration);
// The code that rebuilds the expression array (source positions first); a bad id or marker is
// a "BUG: " line and emits nothing.
void AssignExpression(CodeContext* context, uint16_t arrayId);
// An expression array through AssignExpression, any other value as a constant.
void PushValueOrExpression(CodeContext* context, Value value);
void PushValues(CodeContext* context, const Value* values, uint32_t count);
// Pushes the value, then stores it into src's var (52, chain, src, the name id); drops the
// chain cache.
void AssignValueToSrcVar(CodeContext* context, uint16_t varName, Value value);
// The store alone: 52, chain, src, the name id; drops the chain cache.
void StoreToSrcVar(CodeContext* context, uint16_t varName);
// A list value set in a type body: for contents a newlist makes each type inside src; any other
// var gets the value rebuilt and stored (AssignValueToSrcVar).
void AssignListSetting(CodeContext* context, uint16_t varName, Value value);
// The closing marker of an expression array value (26 list, 200 associative list, 216 newlist,
// 1 new, 207 new with an argument list); 0 for any other value.
uint16_t ExpressionArrayMarker(Value value);
// List defaults of src's var: the elements of a constant list (list), key and value pairs (an
// associative list) or types to make (newlist). For contents a newlist makes each type inside
// src, and the other two push their elements and store nothing. A bad array is a "BUG: " line.
void AssignConstantList(CodeContext* context, uint16_t arrayId, uint16_t varName);
void AssignAssList(CodeContext* context, uint16_t arrayId, uint16_t varName);
void AssignNewList(CodeContext* context, uint16_t arrayId, uint16_t varName);

// Stores a setting in a type's packed settings list (entries of a name id and the value's
// compact words): an entry of that name with an equal value stays; one with another value is
// removed and the new entry appended; else the new one is appended. False when the list is
// full or memory runs out (the list is then unchanged).
bool SetPackedSetting(WordList* list, uint16_t nameId, Value value);
