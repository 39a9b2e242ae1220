// Parse-tree nodes and the rewrites the parser and the definition parser apply to them.
#include "libvorn/builder/qzexpr.h"

#include <cstdlib>
#include <cstring>

#include "libvorn/builder/vornbuilder.h"
#include "libvorn/builder/words.h"
#include "libvorn/utils/debugio.h"

Expression::~Expression() {
  for (uint32_t i = count; i-- > 0;) DeleteExpression(items[i]);
  if (items != inlineItems) free(items);
  if (value_kind == kValueText || value_kind == kValueFile) free(value.text);
}

bool Expression::GrowItems(uint32_t room) {
  if (room <= capacity) return true;
  if (!items && room <= kInlineItems) {
    items = inlineItems;
    capacity = kInlineItems;
    return true;
  }
  Expression** grown;
  if (items == inlineItems) {
    grown = static_cast<Expression**>(malloc((size_t)room * sizeof(Expression*)));
    if (grown) memcpy(grown, inlineItems, count * sizeof(Expression*));
  } else {
    grown = static_cast<Expression**>(realloc(items, (size_t)room * sizeof(Expression*)));
  }
  if (!grown) return false;
  items = grown;
  capacity = room;
  return true;
}

void Expression::Insert(uint32_t index, Expression* child) {
  if (count == capacity) {
    uint32_t room = count < kInlineItems ? kInlineItems : count * 2u;
    if (room < count) room = count + 1u;
    if (!GrowItems(room)) {
      // Nothing sensible is left to do with a tree we cannot extend; keep the process alive
      // and drop the child rather than corrupting the list.
      ReportOutOfMemory();
      delete child;
      return;
    }
  }
  if (index > count) index = count;
  if (!path.count && value_kind == kValueNone) gGroupShapes++;
  if (index < count) memmove(items + index + 1, items + index, (count - index) * sizeof(Expression*));
  items[index] = child;
  count++;
  if (child && child->height + 1 > height) height = child->height + 1;
}

Expression* Expression::TakeChild(uint32_t index) {
  if (index >= count) return nullptr;
  Expression* child = items[index];
  memmove(items + index, items + index + 1, (count - index - 1) * sizeof(Expression*));
  count--;
  NoteIfGroup(this);
  return child;
}

void Expression::Empty() {
  for (uint32_t i = count; i-- > 0;) DeleteExpression(items[i]);
  count = 0;
  ClearValue();
  path.Empty();
  height = 0;
  StampPosition();
}

namespace {

// Copies the whole of src into the room at dst, points the copy's pointers to src's own rooms
// at the copy's, and resets src field by field to a fresh empty node.
inline Expression* TakeWhole(void* dst, Expression* src) {
  memcpy(dst, static_cast<const void*>(src), sizeof(Expression));
  Expression* e = static_cast<Expression*>(dst);
  if (src->path.items == src->path.inlineItems) e->path.items = e->path.inlineItems;
  if (src->value_path.items == src->value_path.inlineItems) e->value_path.items = e->value_path.inlineItems;
  if (src->items == src->inlineItems) e->items = e->inlineItems;
  src->path.items = nullptr;
  src->path.capacity = 0;
  src->path.count = 0;
  src->value_path.items = nullptr;
  src->value_path.capacity = 0;
  src->value_path.count = 0;
  src->value_kind = kValueNone;
  src->value.text = nullptr;
  src->value_path_id = 0;
  src->items = src->inlineItems;
  src->count = 0;
  src->capacity = Expression::kInlineItems;
  src->height = 0;
  src->StampPosition();
  return e;
}

}  // namespace

// The whole node is copied as it is and src left a fresh empty node.
Expression::Expression(Expression* src, TakeTag) { TakeWhole(this, src); }

namespace {

// TypePath::TakeFrom for a path that holds no room of its own.
inline void MovePathIntoEmpty(TypePath& dst, TypePath& src) {
  memcpy(dst.inlineItems, src.inlineItems, sizeof dst.inlineItems);
  dst.items = src.items == src.inlineItems ? dst.inlineItems : src.items;
  dst.capacity = src.capacity;
  dst.count = src.count;
  src.items = nullptr;
  src.capacity = 0;
  src.count = 0;
}

// Moves src's content into dst, whose paths hold no room and whose children and value are
// none (a fresh node, or one emptied and freed), and leaves src a fresh empty node at the
// lexer's current position.
inline void MoveIntoFresh(Expression* dst, Expression* src) {
  MovePathIntoEmpty(dst->path, src->path);
  MovePathIntoEmpty(dst->value_path, src->value_path);
  dst->value_kind = src->value_kind;
  dst->value_path_id = src->value_path_id;
  dst->value = src->value;
  if (src->items == src->inlineItems) {
    memcpy(dst->inlineItems, src->inlineItems, sizeof dst->inlineItems);
    dst->items = dst->inlineItems;
  } else {
    dst->items = src->items;
  }
  dst->count = src->count;
  dst->capacity = src->capacity;
  dst->line = src->line;
  dst->file_id = src->file_id;
  dst->height = src->height;
  src->value_kind = kValueNone;
  src->value.text = nullptr;
  src->value_path_id = 0;
  src->items = src->inlineItems;
  src->count = 0;
  src->capacity = Expression::kInlineItems;
  src->height = 0;
  src->StampPosition();
}

}  // namespace

Expression* TakeContent(Expression* src) {
  // What new Expression(src, TakeTag) makes, with the node's room taken and filled here at once.
  void* block = BlockPool<sizeof(Expression)>::Take();
  if (!block) throw std::bad_alloc();
  Expression* e = TakeWhole(block, src);
  NoteIfGroup(e);
  return e;
}

void MoveContent(Expression* dst, Expression* src) {
  if (dst == src) return;
  while (dst->count) delete dst->items[--dst->count];
  if (dst->items != dst->inlineItems) free(dst->items);
  dst->ClearValue();
  dst->path.Free();
  dst->value_path.Free();
  MoveIntoFresh(dst, src);
  NoteIfGroup(dst);
}

void MergeOnlyChild(Expression* node) {
  Expression* child = node->TakeChild(0);
  if (!child) return;
  MoveContent(node, child);
  delete child;
}

namespace {

// Makes room for extra more children in one step (long lists are moved whole, not one by one).
bool ReserveChildren(Expression* e, uint32_t extra) {
  if (e->GrowItems(e->count + extra)) return true;
  ReportOutOfMemory();
  return false;
}

}  // namespace

void MoveChildren(Expression* dst, Expression* src, uint32_t from) {
  if (from >= src->count) return;
  const uint32_t n = src->count - from;
  if (!ReserveChildren(dst, n)) return;
  memcpy(dst->items + dst->count, src->items + from, n * sizeof(Expression*));
  dst->count += n;
  src->count = from;
  NoteIfGroup(dst);
  NoteIfGroup(src);
  for (uint32_t i = dst->count - n; i < dst->count; i++) dst->NoteChild(dst->items[i]);
}

Expression* WrapOperandInGroup(Expression* e, uint16_t op) {
  if (e->FirstWord() == op) return WrapInGroup(e);
  Expression* group = new Expression(Expression::AtTag{}, e->line, e->file_id);
  group->items[group->count++] = e;
  group->NoteChild(e);
  return group;
}

Expression* WrapInGroup(Expression* e) {
  Expression* group = new Expression(Expression::AtTag{}, e->line, e->file_id);
  group->Append(e);
  return group;
}


namespace {

// While the node is a group with exactly one child, the child takes its place.
void UnwrapSingleGroups(Expression* e) {
  while (!e->HasValue() && !e->HasPath() && e->count == 1 && e->items[0]) MergeOnlyChild(e);
}

// SimplifyExpression below its guards, for a node with children (a leaf has nothing to simplify).
void SimplifyNode(Expression* node) {
  for (uint32_t i = node->count; i-- > 0;) {
    Expression* child = node->items[i];
    if (child && child->count) SimplifyNode(child);
  }
  if (!node->HasPath()) {
    if (node->HasValue() || node->count != 1) return;
    Expression* child = node->items[0];
    if (!child || child->HasPath() || (child->count && child->HasValue())) return;
    MergeOnlyChild(node);
    if (!node->HasPath()) return;
  }
  uint16_t d = node->FirstWord();
  if (!IsFlattenedOperator(d)) return;
  for (uint32_t i = node->count; i-- > 0;) {
    Expression* group = node->items[i];
    if (!group || !group->IsGroup() || group->count != 1) continue;
    Expression* inner = group->items[0];
    if (!inner || inner->FirstWord() != d) continue;
    // The group's slot takes the inner node's operands, in their order.
    const uint32_t n = inner->count;
    if (!ReserveChildren(node, n)) return;
    memmove(node->items + i + n, node->items + i + 1, (node->count - i - 1) * sizeof(Expression*));
    memcpy(node->items + i, inner->items, n * sizeof(Expression*));
    node->count += n - 1;
    inner->count = 0;
    delete group;
  }
}

}  // namespace

void SimplifyExpression(Expression* node) {
  if (node && node->count && !FrontEnd.declarationsOnly) SimplifyNode(node);
}

uint32_t gGroupShapes = 0;

namespace {

// SimplifyNode would change the tree: at its first change the subtree below is as it was, so
// some node meets one of its two conditions in the tree as it is.
[[maybe_unused]] bool WouldSimplify(const Expression* e) {
  for (uint32_t i = 0; i < e->count; i++)
    if (e->items[i] && e->items[i]->count && WouldSimplify(e->items[i])) return true;
  if (!e->HasPath()) {
    if (e->HasValue() || e->count != 1) return false;
    const Expression* child = e->items[0];
    return child && !child->HasPath() && !(child->count && child->HasValue());
  }
  const uint16_t d = e->FirstWord();
  if (!IsFlattenedOperator(d)) return false;
  for (uint32_t i = 0; i < e->count; i++) {
    const Expression* group = e->items[i];
    if (group && group->IsGroup() && group->count == 1 && group->items[0] &&
        group->items[0]->FirstWord() == d)
      return true;
  }
  return false;
}

}  // namespace

void SimplifyExpression(Expression* node, uint32_t mark) {
  if (gGroupShapes != mark) {
    SimplifyExpression(node);
    return;
  }
#ifndef NDEBUG
  if (node && node->count && !FrontEnd.declarationsOnly && WouldSimplify(node)) {
    BugPrintf("a parse tree holds a group its parse did not count\n");
    SimplifyExpression(node);
  }
#endif
}

Expression* ConvertIndexDeclaration(Expression* node) {
  if (node->value_kind == kValuePath) {
    Expression* named = new Expression;
    named->line = node->line;
    named->file_id = node->file_id;
    named->path.TakeFrom(node->value_path);
    node->value_kind = kValueNone;
    node->Append(named);
  }
  node->ClearValue();
  node->value_kind = kValuePath;
  node->value_path.Append(qzw::kList);
  gGroupShapes++;
  node->path.Empty();
  if (!node->count || !node->items[0]) return node;
  Expression* first = node->items[0];
  UnwrapSingleGroups(first);
  if (!first->HasPath() || first->FirstWord() != qzw::kIndexNode) return node;
  ConvertIndexDeclaration(first);
  if (first->value_kind == kValuePath) {
    first->path.TakeFrom(first->value_path);
    first->value_kind = kValueNone;
  }
  return node;
}

Expression* HoistAssignment(Expression* n) {
  if (n->count != 2 || !n->items[0]) return n;
  Expression* left = n->TakeChild(0);
  UnwrapSingleGroups(left);
  if (!left->count) left->Append(new Expression);
  if (!left->items[0]) left->items[0] = new Expression;
  NoteIfGroup(left);
  left->items[0]->Append(n);
  // The subtree below the first child grew; keep the bound honest.
  if (left->items[0]->height + 1 > left->height) left->height = left->items[0]->height + 1;
  return left;
}

Expression* HoistAsClause(Expression* n) {
  if (n->count != 2 || !n->items[0]) return n;
  Expression* left = n->TakeChild(0);
  UnwrapSingleGroups(left);
  if (left->FirstWord() == qzw::kAssign) left = HoistAssignment(left);
  if (!left->count) left->Append(new Expression);
  if (!left->items[0]) left->items[0] = new Expression;
  NoteIfGroup(left);
  left->items[0]->Append(n);
  if (left->items[0]->height + 1 > left->height) left->height = left->items[0]->height + 1;
  return left;
}

Expression* gScratchExpressions[kScratchSlotCount];

namespace {

void FreeScratchExpressions() {
  for (Expression*& e : gScratchExpressions) {
    delete e;
    e = nullptr;
  }
}

}  // namespace

Expression* MakeScratchExpression(ScratchSlot slot) {
  static bool registered = false;
  if (!registered) {
    registered = true;
    atexit(FreeScratchExpressions);
  }
  if (!gScratchExpressions[slot]) gScratchExpressions[slot] = new Expression;
  return gScratchExpressions[slot];
}
