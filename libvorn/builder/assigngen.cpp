/*
 * Turns constant and expression values, and parsed index or size nodes, into stack code that
 * builds the value and, for settings, stores it in a variable of src. A plain value becomes a push
 * of a constant, while an expression array is a postfix record whose trailing marker selects the
 * instruction emitted after its operands. PushValueOrExpression and AssignExpression call each
 * other, so operands may be expression arrays themselves. Most storing paths finish in
 * StoreToSrcVar, which needs the value already pushed. SetPackedSetting stands apart: it edits a
 * packed word list and emits no code.
 */
#include "libvorn/builder/assigngen.h"

#include <cstring>
#include <vector>

#include "libvorn/builder/codewords.h"
#include "libvorn/builder/compilediag.h"
#include "libvorn/builder/constvalues.h"
#include "libvorn/builder/ctables.h"
#include "libvorn/builder/exprgen.h"
#include "libvorn/builder/objtree.h"
#include "libvorn/builder/opcodes.h"
#include "libvorn/builder/predef.h"
#include "libvorn/builder/settings.h"
#include "libvorn/builder/stmtgen.h"
#include "libvorn/builder/words.h"
#include "libvorn/utils/debugio.h"

namespace {

bool IsMarker(const Value& v, uint16_t op) { return v.type == kValValueArray && v.data == op; }

// Each type made inside src (its contents); nothing is stored.
void MakeEachInsideSrc(CodeContext* c, const Value* items, uint32_t count) {
  for (uint32_t k = 0; k < count; k++) {
    // Src is pushed after the type, so kNew takes it as the single argument; the kPop then
    // discards the new object's reference, leaving the stack level for the next item.
    PushValueOrExpression(c, items[k]);
    c->Emit(qzop::kPushVar);
    c->Emit(qzref::kSrc);
    c->Emit(qzop::kNew);
    c->Emit(1);
    c->Emit(qzop::kPop);
  }
}

// The elements of an expression array before its marker and trailing source positions; the
// marker, or 0 when the array is not one.
uint16_t ExpressionItems(uint16_t arrayId, const Value** items, uint32_t* count) {
  const ValueArray* array = GetValueArray(arrayId);
  if (!array || !array->count) return 0;
  uint32_t i = array->count;
  // Steps back over two entries per source position. With {a, b, marker, file, kSourceFile, line,
  // kSourceLine}, i goes 7, 5, 3, so the marker is items[2] and the count is 2.
  while (i >= 2 && (IsMarker(array->items[i - 1], qzop::kSourceLine) ||
                    IsMarker(array->items[i - 1], qzop::kSourceFile)))
    i -= 2;
  // Returning here leaves items and count unwritten, so callers may use them only after a nonzero
  // marker.
  if (i == 0 || array->items[i - 1].type != kValValueArray) return 0;
  *items = array->items;
  *count = i - 1;
  return static_cast<uint16_t>(array->items[i - 1].data);
}

}  // namespace

// Emits only the store; the caller must already have emitted code that leaves the value on the
// stack.
void StoreToSrcVar(CodeContext* c, uint16_t varName) {
  c->Emit(qzop::kAssign);
  c->Emit(qzref::kChain);
  c->Emit(qzref::kSrc);
  c->Emit(varName);
  c->DropChainCache();
}

uint16_t ExpressionArrayMarker(Value value) {
  const Value* items;
  uint32_t count;
  return IsExpressionArray(value) ? ExpressionItems(static_cast<uint16_t>(value.data), &items, &count) : 0;
}

void AssignListSetting(CodeContext* c, uint16_t varName, Value value) {
  const Value* items = nullptr;
  uint32_t count = 0;
  // Contents given as an array of new objects are created directly inside src, with no list built
  // or stored; any other combination takes the ordinary assignment below.
  if (varName == kPredefContents && IsExpressionArray(value) &&
      ExpressionItems(static_cast<uint16_t>(value.data), &items, &count) == kArrayNewList) {
    MakeEachInsideSrc(c, items, count);
    return;
  }
  AssignValueToSrcVar(c, varName, value);
}

bool PrepareIndexTarget(CodeContext* c, ObjTreeNode* node) {
  ObjTreeNode* n = node ? ObjTreeNode::SkipEmptyChain(node) : nullptr;
  // An unnamed node with no value and one child is just a wrapper, so the index node is looked for
  // one level further down.
  if (n && n->word != qzw::kIndexNode && !n->word && n->value_kind == kValueNone &&
      n->ChildCount() == 1)
    n = ObjTreeNode::SkipEmptyChain(n->Child(0));
  if (!n || n->word != qzw::kIndexNode) return false;
  {
    // Both forms push the list first and the index second, the order the two stores below depend
    // on.
    SavedCodegenState state;
    if (n->value_kind != kValueNone && n->ChildCount() == 1) {
      CompileExpression(c, n);  // the node's own value is the list
      CompileValue(c, n->Child(0));
    } else if (n->value_kind == kValueNone && n->ChildCount() == 2) {
      CompileValue(c, n->Child(0));
      CompileValue(c, n->Child(1));
    } else {
      CompileError(n, "bad list index");
      // Two nulls stand in for list and index, so the stores below still find two values after the
      // error.
      c->EmitPushConstant(kNullValue);
      c->EmitPushConstant(kNullValue);
    }
  }
  // The index is on top of the stack, so it is stored first and the list under it second; swapping
  // the two stores would exchange them.
  c->Emit(qzop::kAssign);
  c->Emit(qzref::kIndexRegister);
  c->Emit(qzop::kAssign);
  c->Emit(qzref::kContainer);
  c->DropChainCache();
  return true;
}

// Returns false with nothing emitted when no dimension has a size. Empty brackets are skipped, so
// [][5] counts as one size.
bool CompileListDimensions(CodeContext* c, ObjTreeNode* declaration) {
  std::vector<ObjTreeNode*> sizes;
  for (uint32_t k = 0; k < declaration->ChildCount(); k++) {
    ObjTreeNode* part = ObjTreeNode::SkipEmptyChain(declaration->Child(k));
    if (!part || part->word != qzw::kIndexNode) continue;
    ObjTreeNode* size = part->Child(0);
    if (size && !ObjTreeNode::IsEmpty(size)) sizes.push_back(size);
  }
  if (sizes.empty()) return false;
  SavedCodegenState state;
  if (sizes.size() == 1) {
    CompileValue(c, sizes[0]);
    c->Emit(qzop::kNewSizedList);
    return true;
  }
  // Several sizes become arguments to the list type: [3][4] pushes the type, 3 and 4, then emits
  // kNew with 2.
  c->EmitPushConstant(MakeValue(0, kValListType));
  for (ObjTreeNode* size : sizes) CompileValue(c, size);
  c->Emit(qzop::kNew);
  c->Emit(static_cast<uint16_t>(sizes.size()));
  return true;
}

void PushValueOrExpression(CodeContext* c, Value value) {
  if (IsExpressionArray(value)) AssignExpression(c, static_cast<uint16_t>(value.data));
  else c->EmitPushConstant(value);
}

void PushValues(CodeContext* c, const Value* values, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) PushValueOrExpression(c, values[i]);
}

void AssignExpression(CodeContext* c, uint16_t arrayId) {
  const ValueArray* array = GetValueArray(arrayId);
  if (!array || array->count == 0) {
    BugPrintf("Invalid list in AssignExpression(%hu)\n", arrayId);
    return;
  }
  uint32_t i = array->count;
  const Value* items = array->items;
  // Source positions trail the marker as (value, marker) pairs: line last, then file.
  while (i >= 2 && (IsMarker(items[i - 1], qzop::kSourceLine) ||
                    IsMarker(items[i - 1], qzop::kSourceFile))) {
    // Working from the end emits the line before the file, and both before any operand, each as
    // its marker followed by its number.
    c->Emit(static_cast<uint16_t>(items[i - 1].data));
    c->Emit(static_cast<uint16_t>(items[i - 2].data));
    i -= 2;
  }
  if (i == 0 || items[i - 1].type != kValValueArray) {
    BugPrintf("Invalid instruction in AssignExpression(%hu)\n",
              static_cast<unsigned short>(i ? items[i - 1].data : 0));
    return;
  }
  uint16_t marker = static_cast<uint16_t>(items[i - 1].data);
  switch (marker) {
    case qzop::kNew:
      // Here i still counts the marker, and the first item is the type. For {type, a, b, marker} i
      // is 4: three values are pushed and kNew gets 2 arguments.
      if (i < 2) break;
      PushValues(c, items, i - 1);
      c->Emit(qzop::kNew);
      c->Emit(static_cast<uint16_t>(i - 2));
      return;
    case qzop::kList:
      PushValues(c, items, i - 1);
      c->Emit(qzop::kList);
      c->Emit(static_cast<uint16_t>(i - 1));
      return;
    case qzop::kAssocList:
      PushValues(c, items, i - 1);
      c->Emit(qzop::kAssocList);
      // The operand counts pairs, not values: four pushed items give 2.
      c->Emit(static_cast<uint16_t>((i - 1) / 2));
      return;
    case qzop::kNewWithList:
      if (i < 3) break;
      PushValues(c, items, 2);
      c->Emit(qzop::kNewWithList);
      return;
    case kArrayNewList:
      // Each object is created with no arguments and stays on the stack, so that kList can gather
      // all i - 1 of them.
      for (uint32_t k = 0; k + 1 < i; k++) {
        PushValueOrExpression(c, items[k]);
        c->Emit(qzop::kNew);
        c->Emit(0);
      }
      c->Emit(qzop::kList);
      c->Emit(static_cast<uint16_t>(i - 1));
      return;
    default:
      break;
  }
  BugPrintf("Invalid instruction in AssignExpression(%hu)\n", marker);
}

void AssignValueToSrcVar(CodeContext* c, uint16_t varName, Value value) {
  PushValueOrExpression(c, value);
  StoreToSrcVar(c, varName);
}

void AssignConstantList(CodeContext* c, uint16_t arrayId, uint16_t varName) {
  const ValueArray* array = GetValueArray(arrayId);
  if (!array) {
    BugPrintf("Invalid list in AssignConstantList(%hu)\n", arrayId);
    return;
  }
  PushValues(c, array->items, array->count);
  if (varName == kPredefContents) return;
  c->Emit(qzop::kList);
  c->Emit(array->count);
  StoreToSrcVar(c, varName);
}

void AssignAssList(CodeContext* c, uint16_t arrayId, uint16_t varName) {
  const ValueArray* array = GetValueArray(arrayId);
  // Keys and values alternate, so an odd count cannot form pairs and is refused before anything is
  // emitted.
  if (!array || array->count % 2) {
    BugPrintf("Invalid list in AssignAssList(%hu)\n", arrayId);
    return;
  }
  PushValues(c, array->items, array->count);
  if (varName == kPredefContents) return;
  c->Emit(qzop::kAssocList);
  c->Emit(static_cast<uint16_t>(array->count / 2));
  StoreToSrcVar(c, varName);
}

void AssignNewList(CodeContext* c, uint16_t arrayId, uint16_t varName) {
  const ValueArray* array = GetValueArray(arrayId);
  if (!array) {
    BugPrintf("Invalid list in AssignNewList(%hu)\n", arrayId);
    return;
  }
  if (varName == kPredefContents) {
    MakeEachInsideSrc(c, array->items, array->count);
    return;
  }
  for (uint16_t k = 0; k < array->count; k++) {
    PushValueOrExpression(c, array->items[k]);
    c->Emit(qzop::kNew);
    c->Emit(0);
  }
  c->Emit(qzop::kList);
  c->Emit(array->count);
  StoreToSrcVar(c, varName);
}

// Each entry is a name word followed by its packed constant. A changed setting is removed and
// appended, so it moves to the end of the list. The new entry is built first, so a value that
// cannot be packed leaves the list untouched.
bool SetPackedSetting(WordList* list, uint16_t nameId, Value value) {
  WordList entry;
  if (!entry.AppendSetting(nameId, value)) return false;
  uint32_t at = 0;
  while (at < list->count) {
    // The constant's first word gives its length. Stepping by whole entries keeps a value word
    // that happens to equal nameId from being taken for a name.
    uint32_t length = at + 1 < list->count ? 1 + QZConstantWords(list->words[at + 1]) : 1;
    if (at + length > list->count) length = list->count - at;  // a cut entry: treat as the rest
    if (list->words[at] == nameId) {
      // An identical entry stays where it is, so setting the same value again does not reorder the
      // list.
      if (length == entry.count && memcmp(list->words + at, entry.words, length * sizeof(uint16_t)) == 0)
        return true;
      // Closes the gap: with 10 words and a 4-word entry at 3, the last 3 words move down to 3.
      memmove(list->words + at, list->words + at + length,
              (list->count - at - length) * sizeof(uint16_t));
      list->count -= length;
      break;
    }
    at += length;
  }
  for (uint32_t k = 0; k < entry.count; k++) {
    if (!list->Append(entry.words[k])) {
      // Takes back the k words already appended, so no partial entry remains at the end.
      list->count -= k;
      return false;
    }
  }
  return true;
}
