// Parse trees of QZ source. The parser builds every expression, statement head, declaration and
// definition line as a tree of Expression nodes; the definition tree code then turns each node
// into one object-tree node (same path, same value, children in order) and the tree is dropped.
// The exact shapes are the contract with the back end, which recognises operators, calls and
// declarations only by the words in node paths and the order of children.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>

#include "libvorn/builder/objtree.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/builder/words.h"
#include "libvorn/utils/blockpool.h"

// How often a parse node may have become a group that SimplifyExpression could change (a node
// without path or value with children): counted when such a node gets a child and wherever a
// node with children loses its path, its value or a child. Every tree's nodes are made after
// its parse began, so a tree parsed while the count stayed the same holds no such node.
extern uint32_t gGroupShapes;

// The operators whose chains SimplifyExpression flattens: a + b + c, (a + b) + c and
// a + (b + c) all become one node with three operands. The others keep their grouping.
inline bool IsFlattenedOperator(uint16_t word) {
  switch (word) {
    case qzw::kPlus: case qzw::kBitAnd: case qzw::kAnd: case qzw::kBitOr: case qzw::kOr:
    case qzw::kBitXor: case qzw::kMul:
      return true;
    default:
      return false;
  }
}

// One parse-tree node. Forms: a leaf (no path, a value), a group (no path, no value, children;
// made by parentheses and as the wrapper of an operand that has a path), an operator, keyword
// or built-in call node (path = that one word), a call node (path `.call`, value the called
// path) and a definition node (a definition path). A node owns both paths, its text or file
// name and its children; deleting it deletes the subtree.
struct Expression {
  TypePath path;            // the node's own path; empty for leaves and groups
  TypePath value_path;      // the path value (value_kind kValuePath)
  uint8_t value_kind;       // kValueNone .. kValuePath (objtree.h)
  uint16_t value_path_id;   // id of value_path, filled only when the tree is applied
  union {
    float number;           // kValueNumber; integer literals too
    char* text;             // kValueText, kValueFile: owned, malloc'ed
  } value;
  // Children in order; a slot may be null (an embedded-expression slot left empty). Counts are
  // 32-bit: the tree is never stored, and a 16-bit count could wrap on long argument lists.
  Expression** items;       // inlineItems or a malloc'ed array
  uint32_t count;
  uint32_t capacity;
  static constexpr uint32_t kInlineItems = 2;
  Expression* inlineItems[kInlineItems];   // the first two children's own room
  uint32_t line;            // source position current when the node was made
  uint16_t file_id;
  // Upper bound of the subtree's depth (a leaf is 0). Maintained by Append/Insert and carried by
  // MoveContent, so the parser can refuse a tree that its recursive walkers could not descend.
  uint32_t height;

  // The lexer's current line and file id (0 and 0 without a lexer). Read before a node's fields
  // are stored: a store may not be assumed apart from the lexer's fields.
  struct Position {
    uint32_t line;
    uint16_t fileId;
  };
  static Position LexerPosition() {
    if (const QZLexer* lexer = GlobalLexer) return Position{lexer->GetLine(), lexer->GetFileId()};
    return Position{0, 0};
  }
  // An empty node at the lexer's current line and file id.
  Expression() : Expression(AtTag{}, LexerPosition()) {}
  // An empty node at the given position.
  struct AtTag {};
  Expression(AtTag, Position at)
      : value_kind(kValueNone), value_path_id(0), items(inlineItems), count(0),
        capacity(kInlineItems), line(at.line), file_id(at.fileId), height(0) {
    value.text = nullptr;
  }
  Expression(AtTag, uint32_t line_, uint16_t fileId) : Expression(AtTag{}, Position{line_, fileId}) {}
  // A node that takes src's whole content, src left a fresh empty node (see TakeContent).
  struct TakeTag {};
  Expression(Expression* src, TakeTag);
  ~Expression();
  Expression(const Expression&) = delete;
  // Nodes come from a pool of their size (libvorn/utils/blockpool.h).
  static void* operator new(size_t size) {
    if (size != sizeof(Expression)) return ::operator new(size);
    void* node = BlockPool<sizeof(Expression)>::Take();
    if (!node) throw std::bad_alloc();
    return node;
  }
  static void operator delete(void* node, size_t size) {
    if (size == sizeof(Expression)) BlockPool<sizeof(Expression)>::Give(node);
    else ::operator delete(node);
  }
  Expression& operator=(const Expression&) = delete;

  bool HasPath() const { return path.count != 0; }
  bool HasValue() const { return value_kind != kValueNone; }
  uint16_t FirstWord() const { return path.At(0); }
  bool PathIs(uint16_t word) const { return path.count == 1 && path.items[0] == word; }
  // No path and no value: a group when it has children, an empty node when it has none.
  bool IsGroup() const { return !HasPath() && !HasValue() && count != 0; }
  bool IsBare() const { return !HasPath() && !HasValue() && count == 0; }
  Expression* Child(uint32_t i) const { return i < count ? items[i] : nullptr; }

  // Appends a child (null allowed), the room doubling from the inline 2; the node owns it.
  void Append(Expression* child) {
    if (count == capacity) {
      Insert(count, child);
      return;
    }
    // A group's only child with a path of another word than a flattened operator gives
    // SimplifyExpression nothing to do: neither merged nor flattened.
    const uint32_t childHeight = child ? child->height + 1 : 0;
    if (!path.count && value_kind == kValueNone &&
        (count || !child || !child->path.count || IsFlattenedOperator(child->path.items[0])))
      gGroupShapes++;
    items[count++] = child;
    if (childHeight > height) height = childHeight;
  }
  // Learns the height of a child that was appended before it was filled.
  void NoteChild(const Expression* child) {
    if (child && child->height + 1 > height) height = child->height + 1;
  }
  // Room for `room` children (those held kept); false when memory is short.
  bool GrowItems(uint32_t room);
  // Inserts a child at index (at most count), shifting the later ones.
  void Insert(uint32_t index, Expression* child);
  // Removes the child at index from the list without deleting it; the caller owns it.
  Expression* TakeChild(uint32_t index);
  // Deletes the children (last first), frees a text value and empties both paths; the node is
  // then a fresh empty node at the lexer's current position.
  void Empty();
  // Frees a text or file value; value_kind becomes kValueNone.
  void ClearValue() {
    if (count && !path.count) gGroupShapes++;
    if (value_kind == kValueText || value_kind == kValueFile) free(value.text);
    value.text = nullptr;
    value_kind = kValueNone;
    value_path.Empty();
    value_path_id = 0;
  }
  void SetNumber(float number) {
    ClearValue();
    value_kind = kValueNumber;
    value.number = number;
  }
  // Takes a malloc'ed text as a kValueText or kValueFile value.
  void AdoptText(uint8_t kind, char* text) {
    ClearValue();
    value_kind = kind;
    value.text = text;
  }
  // Stamps the node with the lexer's current line and file id.
  void StampPosition() {
    const Position at = LexerPosition();
    line = at.line;
    file_id = at.fileId;
  }
};

// delete e. A node without children that holds no malloc'ed room or text (most of them, and
// every node once applied) has nothing for the destructor to free and goes straight back to the
// pool.
// A room of its own shows in the capacities: a path's own room holds 4 items and none holds 0,
// a malloc'ed one more; the children's own room holds 2, a malloc'ed one more.
inline void DeleteExpression(Expression* e) {
  if (!e) return;
  if (!e->count && e->capacity == Expression::kInlineItems &&
      (e->path.capacity | e->value_path.capacity) <= TypePath::kInlineItems &&
      static_cast<uint8_t>(e->value_kind - kValueText) > kValueFile - kValueText)
    Expression::operator delete(e, sizeof(Expression));
  else
    delete e;
}

// Counts e when it is a group: called after a change that may have made it one.
inline void NoteIfGroup(const Expression* e) {
  if (!e->path.count && e->value_kind == kValueNone && e->count) gGroupShapes++;
}

// Moves src's whole content (paths, value, children, line, file id, height) into dst, whose own
// content is freed first. src is left empty at the lexer's current position.
void MoveContent(Expression* dst, Expression* src);
// Replaces a node that has exactly one child by that child's content ("the group disappears").
void MergeOnlyChild(Expression* node);
// Moves src's children from index `from` on to the end of dst's list, in order; src keeps the
// ones before `from`.
void MoveChildren(Expression* dst, Expression* src, uint32_t from);
// A new node that holds src's whole content, as MoveContent into a fresh node would make it.
Expression* TakeContent(Expression* src);
// A new group node holding e, at e's position.
Expression* WrapInGroup(Expression* e);
// WrapInGroup for an operand of an operator node whose path begins with op. Below an operator
// of another word the group is one SimplifyExpression leaves as it is, and is not counted.
Expression* WrapOperandInGroup(Expression* e, uint16_t op);
// e itself, or a group around it when e has a path (the wrapping rule for the operands of
// parent, an operator node).
inline Expression* WrapIfPath(Expression* e, const Expression* parent) {
  return e->HasPath() ? WrapOperandInGroup(e, parent->FirstWord()) : e;
}

// Removes redundant groups and flattens chains of + & && | || ^ *, in place. Does nothing in
// declarations-only mode.
void SimplifyExpression(Expression* node);
// SimplifyExpression for a tree whose parse began when gGroupShapes was mark: nothing to do
// when the count is still the same.
void SimplifyExpression(Expression* node, uint32_t mark);
// For a node whose path begins with `.index`: rewrites an indexed declaration L[n] into the
// `list` form (the `list` path left as the node's value). Returns the node.
Expression* ConvertIndexDeclaration(Expression* node);
// `=`(name, value) becomes name -> (empty node) -> `=` -> value; returns the new root. Any other
// child count returns n unchanged.
Expression* HoistAssignment(Expression* n);
// `as`(declaration, type) becomes declaration -> (empty node) -> [..., `as` -> type]; returns
// the new root. Any other child count returns n unchanged.
Expression* HoistAsClause(Expression* n);

// The parser's reusable nodes, one per slot, made on first use, emptied by their users before
// each reuse and deleted at process exit.
enum ScratchSlot {
  kScratchLine,
  kScratchSecondLine,
  kScratchIf,
  kScratchCondition,   // while, switch, prob
  kScratchFor,
  kScratchSpawn,       // spawn, rand
  kScratchDoWhile,
  kScratchListItem,
  kScratchSlotCount
};
Expression* MakeScratchExpression(ScratchSlot slot);
extern Expression* gScratchExpressions[kScratchSlotCount];
inline Expression* ScratchExpression(ScratchSlot slot) {
  Expression* e = gScratchExpressions[slot];
  return e ? e : MakeScratchExpression(slot);
}
