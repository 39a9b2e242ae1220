// Diagnostics of the compiler back end: errors and warnings reported against a node of the
// object tree or of an expression tree, the kind error, the argument-count check the code
// generator shares, and the checked interning routines that turn a full table into an error.
// A node reports at most once: printing sets its line to 0, and a node with line 0 (already
// reported, or built in) prints nothing. Output goes through the builder's forwarders.
#pragma once

#include <cstdint>

#include "libvorn/builder/objtree.h"

// "%s:%lu:error: " with the node's file and line, the node's word unless its text begins with
// '.', and its value; then ": ", the message and "\n"; sets the builder's error flag and counts
// the error. Without a node the prefix is "error". True when a node line was printed. A node
// whose line is 0 prints and counts nothing, but unless it is built in (file id 0xFFFF) the
// error flag is still set, so that an error after a warning on the same node fails the build.
bool CompileError(ObjTreeNode* node, const char* format, ...) __attribute__((format(printf, 2, 3)));
// As CompileError with "warning", counted in the lexer's warning count; the error flag stays.
bool CompileWarning(ObjTreeNode* node, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The kind error: "%s:%lu:error:" (no blank), the word as above, a blank, the value, then
// ": bad " and the kind's name; flag and count as CompileError.
void ReportBadKind(ObjTreeNode* node, uint8_t kind);
// The name of an expected kind in the kind error ("num", "obj" ...); "value" past the table.
const char* ObjNodeKindName(uint8_t kind);

// True when the node's children (its arguments) number at least min and, unless max is 0, at
// most max, and (unless allowEmpty) none of them is empty. Otherwise reports "empty argument not
// allowed" at the empty child, or the count error at the node, and answers false.
inline bool CheckArgCount(ObjTreeNode* node, uint8_t min, uint8_t max, bool allowEmpty);
// The full check with its reports, for arguments that fail the quick one.
bool CheckArgCountReporting(ObjTreeNode* node, uint8_t min, uint8_t max, bool allowEmpty);
// The child at index, or null past the last child or for an empty child.
ObjTreeNode* ChildAtIndex(ObjTreeNode* node, uint32_t index);

// The text with its macros and embeds compiled (a complaint of the macro compiler is reported at
// the node), interned; a full table reports "maximum number of text strings exceeded (65535)" at
// the node. The id, or kNoTableId.
uint16_t InternTextWithMacros(ObjTreeNode* node, const char* text);
// Interning that reports a full table: the text without macro conversion ("maximum number of
// text strings exceeded (65535)"), and an id list ("maximum number of internal arrays exceeded
// (65535)"), both without a node. The id, or kNoTableId when the table is full.
uint16_t InternPlainText(const char* text);
uint16_t InternIdListChecked(const uint16_t* ids, uint16_t count);

inline bool CheckArgCount(ObjTreeNode* node, uint8_t min, uint8_t max, bool allowEmpty) {
  const uint16_t count = node->ChildCount();
  if (count < min || (max != 0 && count > max)) return CheckArgCountReporting(node, min, max, allowEmpty);
  if (!allowEmpty)
    for (uint16_t i = 0; i < count; i++) {
      const ObjTreeNode* child = node->Child(i);
      if (!child->word && child->value_kind == kValueNone && !child->ChildCount())
        return CheckArgCountReporting(node, min, max, allowEmpty);
    }
  return true;
}

// Errors counted by CompileError and ReportBadKind since the last reset (the compile pass resets
// it at its start).
int32_t CompileErrorCount();
void ResetCompileErrorCount();
