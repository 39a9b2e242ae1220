// Definition trees applied to the object tree. The lookup flags come from the parse state:
//   definition-head depth > 0   flags | 0x28   a new node for the path's last step
//   inside a proc body           flags | 0x18   every statement gets new nodes
//   otherwise                    flags | 0x08   find or make each step
// A path that contains `var`, or that is applied below a `var` node, always makes its last step
// anew (0x20): every var line declares its own variable node. Absolute paths are resolved from
// the root without the upward, deep and always-new bits (c & 0xe9).
#include "libvorn/builder/deftree.h"

#include <cstring>

#include "libvorn/builder/objtree.h"
#include "libvorn/builder/qzexpr.h"
#include "libvorn/builder/qzparse.h"
#include "libvorn/builder/vornbuilder.h"
#include "libvorn/builder/words.h"

namespace {

bool PathHasWord(const TypePath& path, uint16_t word) {
  for (uint32_t i = 0; i < path.count; i++)
    if (path.items[i] == word) return true;
  return false;
}

// The node or one of its named ancestors (up to the first nameless one) is `var`.
bool BelowVar(const ObjTreeNode* node) {
  for (const ObjTreeNode* n = node; n && n->word; n = n->parent)
    if (n->word == qzw::kVar) return true;
  return false;
}

// The ids of the one-word paths [word], remembered per word while the path table is not reset: a
// value path is mostly one name, and the same names come back on every line.
struct OneWordPathIds {
  uint32_t resets = 0;
  uint16_t ids[65536] = {};
};
OneWordPathIds gOneWordPathIds;

[[gnu::noinline]] uint16_t InternNewOneWordPath(const TypePath& path) {
  OneWordPathIds& known = gOneWordPathIds;
  if (known.resets != gPathTableResets) {
    memset(known.ids, 0, sizeof known.ids);
    known.resets = gPathTableResets;
  }
  return known.ids[path.items[0]] = InternPath(&path);
}

__attribute__((always_inline)) inline uint16_t InternOneWordPath(const TypePath& path) {
  const OneWordPathIds& known = gOneWordPathIds;
  const uint16_t id = known.ids[path.items[0]];
  if (id && known.resets == gPathTableResets) return id;
  return InternNewOneWordPath(path);
}

// Hands node's value to r: a text is moved, not copied; node's value kind becomes 0.
__attribute__((always_inline)) inline void MoveValue(Expression* node, ObjTreeNode* r) {
  if (r->value_kind != kValueNone)
    ReportWarning("%s: value changed\n", ObjTreeNode::PathText(r));
  switch (node->value_kind) {
    case kValueNumber:
      ObjTreeNode::SetNumber(r, node->value.number);
      break;
    case kValueText:
    case kValueFile:
      ObjTreeNode::AdoptText(r, node->value_kind, node->value.text);
      node->value.text = nullptr;
      break;
    case kValuePath:
      node->value_path_id = node->value_path.count == 1 ? InternOneWordPath(node->value_path)
                                                        : InternPath(&node->value_path);
      ObjTreeNode::SetPathValue(r, node->value_path_id);
      break;
    default:
      break;
  }
  node->value_kind = kValueNone;
}

// MoveValue for a node AddNewChild just made: it holds no value, text or resolution state, and
// the child's addition already counted as a change of the tree's shape, so the value is stored
// as the setters would store it, without their checks. Its flag word is still 0, so the value
// kind is stored as the whole word.
__attribute__((always_inline)) inline void MoveValueToFresh(Expression* node, ObjTreeNode* r) {
  switch (node->value_kind) {
    case kValueNumber: {
      const float number = node->value.number;
      r->flags = static_cast<uint32_t>(kValueNumber) << 29;
      r->value.number = number;
      break;
    }
    case kValuePath: {
      const uint16_t id = node->value_path.count == 1 ? InternOneWordPath(node->value_path)
                                                      : InternPath(&node->value_path);
      node->value_path_id = id;
      r->flags = static_cast<uint32_t>(kValuePath) << 29;
      r->value_path_id = id;
      break;
    }
    default:
      MoveValue(node, r);
      return;
  }
  node->value_kind = kValueNone;
}

// What stays the same while one tree is applied: the lookup flags of the parse state and
// whether the current node lies below `var`, found out when first asked.
struct ApplyMode {
  uint8_t find;    // kFindCreate, with kFindLastNew in a definition head or kFindAlwaysNew in a body
  int32_t rootDepth;  // FrontEnd.applyDepth when the root is applied
  const ObjTreeNode* current;  // FrontEnd.currentNode when the root is applied
  mutable int8_t belowVar;     // -1 until asked
  bool BelowVarNode() const {
    if (belowVar < 0) belowVar = BelowVar(current) ? 1 : 0;
    return belowVar != 0;
  }
};

ObjTreeNode* ApplyNode(Expression* node, ObjTreeNode* parent, uint8_t flags, const ApplyMode& mode);

// A leaf without a path or text (a number, a path value, an empty node).
__attribute__((always_inline)) inline bool IsPlainLeaf(const Expression* e) {
  return !e->count && !e->HasPath() && e->value_kind != kValueText;
}

// What ApplyNode does for a plain leaf under r, without the call; tooDeep is its depth check.
// The leaf's node is made at the leaf's position directly: the fixed position is only read by
// nodes made further on, and each node that makes any fixes its own first.
__attribute__((always_inline)) inline void ApplyPlainLeaf(Expression* leaf, ObjTreeNode* r,
                                                          bool tooDeep) {
  if (ObjTreeNode* made = ObjTreeNode::AddNewChildAt(r, 0, leaf->file_id, leaf->line)) {
    if (leaf->value_kind != kValueNone) MoveValueToFresh(leaf, made);
    if (tooDeep) ReportError("infinite macro recursion suspected");
  }
}

// A null child slot: warned about and applied as an empty node.
__attribute__((noinline)) void ApplyEmptySlot(ObjTreeNode* parent, uint8_t flags,
                                              const ApplyMode& mode) {
  ReportWarning("empty expression");
  Expression empty;
  ApplyNode(&empty, parent, flags, mode);
}

ObjTreeNode* ApplyNode(Expression* node, ObjTreeNode* parent, uint8_t flags, const ApplyMode& mode) {
  ObjTreeNode* r;
  bool textParsed = false;
  bool fresh = true;  // r was made here by AddNewChild
  const bool hasPath = node->HasPath();
  if (hasPath) {
    const uint16_t first = node->FirstWord();
    if (parent && node->path.count == 1 && first >= 5 &&
        ((flags | mode.find) & (kFindAlwaysNew | kFindLastNew))) {
      // A one-word step that is made anew in any case (what FindPath does for it): whether the
      // tree lies below `var` need not be known here (a descendant asks for itself).
      if (first == qzw::kVar) flags |= kFindLastNew;
      r = ObjTreeNode::AddNewChildAt(parent, first, node->file_id, node->line);
    } else {
      if (PathHasWord(node->path, qzw::kVar) || mode.BelowVarNode()) flags |= kFindLastNew;
      const uint8_t c = flags | mode.find;
      fresh = false;
      // The steps FindPath makes are made at the node's position.
      SetFixedSourcePosition(node->file_id, node->line);
      if (node->path.IsAbsolute())
        r = ObjTreeNode::FindPath(&ObjTreeRoot, &node->path, 1, c & 0xE9);
      else
        r = ObjTreeNode::FindPath(parent, &node->path, 0, c);
    }
    if (first == qzw::kText) {
      ParseEmbeddedExpressions(node);
      textParsed = true;
    } else if (first == qzw::kArgNode) {
      flags |= kFindAlwaysNew;  // every argument definition gets a node of its own
    }
  } else {
    r = ObjTreeNode::AddNewChildAt(parent, 0, node->file_id, node->line);
  }

  if (!r) {
    // Without a path only a refused child can fail, and the tree has reported that itself.
    if (hasPath) ReportError("No such node: %s", TypePath::Text(&node->path));
    return nullptr;
  }

  if (node->value_kind != kValueNone) {
    if (node->value_kind == kValueText && !textParsed) {
      ParseEmbeddedExpressions(node);
      if (node->count) {
        // The text and its embedded expressions go under a `text` node of their own, at the
        // node's position.
        ObjTreeNode* text = ObjTreeNode::AddNewChildAt(r, qzw::kText, node->file_id, node->line);
        if (text) r = text;
      }
    }
    if (fresh)
      MoveValueToFresh(node, r);
    else
      MoveValue(node, r);
  }

  if (!node->count) {
    // A leaf: only the depth check of the loop below applies.
    if (FrontEnd.applyDepth + 1 > kMaxApplyDepth) ReportError("infinite macro recursion suspected");
    return r;
  }
  if (++FrontEnd.applyDepth > kMaxApplyDepth) {
    ReportError("infinite macro recursion suspected");
  } else {
    // Below the root each child is deleted as soon as it is applied, while it is still in the
    // cache; the root keeps its children, each without children of its own.
    const bool keep = FrontEnd.applyDepth == mode.rootDepth + 1;
    // The depth is the same for every leaf of the loop (each call below restores it).
    const bool leafTooDeep = FrontEnd.applyDepth + 1 > kMaxApplyDepth;
    const uint32_t n = node->count;
    // Applying the children changes none of this node's list: it is read once.
    Expression* const* const items = node->items;
    for (uint32_t i = 0; i < n; i++) {
      Expression* child = items[i];
      if (!child) {
        ApplyEmptySlot(r, flags, mode);
        continue;
      }
      if (IsPlainLeaf(child)) {
        ApplyPlainLeaf(child, r, leafTooDeep);
      } else if (child->count == 1 && !child->HasPath() && child->value_kind == kValueNone &&
                 child->items[0]) {
        // A group of one (the wrapper of a list item or an operand, the empty node above a
        // declaration's clause): what ApplyNode would do for it, without the call. It lies
        // below the root, so its child is deleted once applied.
        if (ObjTreeNode* group = ObjTreeNode::AddNewChildAt(r, 0, child->file_id, child->line)) {
          if (++FrontEnd.applyDepth > kMaxApplyDepth) {
            ReportError("infinite macro recursion suspected");
          } else {
            Expression* only = child->items[0];
            if (IsPlainLeaf(only))
              ApplyPlainLeaf(only, group, FrontEnd.applyDepth + 1 > kMaxApplyDepth);
            else
              ApplyNode(only, group, flags, mode);
            DeleteExpression(only);
            child->count = 0;
          }
          FrontEnd.applyDepth--;
        }
      } else {
        ApplyNode(child, r, flags, mode);
      }
      if (!keep) DeleteExpression(child);
    }
    if (!keep) node->count = 0;
  }
  FrontEnd.applyDepth--;
  return r;
}

}  // namespace

ObjTreeNode* ApplyDefinitionTree(Expression* node, ObjTreeNode* parent, uint8_t flags) {
  if (FrontEnd.declarationsOnly && FrontEnd.insideProc && FrontEnd.definitionHeadDepth == 0)
    return parent;
  ApplyMode mode;
  if (FrontEnd.definitionHeadDepth)
    mode.find = kFindCreate | kFindLastNew;
  else if (FrontEnd.insideProc)
    mode.find = kFindCreate | kFindAlwaysNew;
  else
    mode.find = kFindCreate;
  mode.rootDepth = FrontEnd.applyDepth;
  mode.current = FrontEnd.currentNode;
  mode.belowVar = -1;
  // A node whose path is searched fixes its position first: the steps made on the way take it.
  // Every other node is made at its own position directly.
  ObjTreeNode* r = ApplyNode(node, parent, flags, mode);
  ClearFixedSourcePosition();
  return r;
}

int ParseDefinitionList() {
  uint16_t startFile = GlobalLexer->GetFileId();
  uint32_t startLine = GlobalLexer->GetLine();
  Expression* item = ScratchExpression(kScratchListItem);
  while (TokenBeginsItem()) {
    item->Empty();
    if (ParseListItem(item, startFile, startLine, kListPlain)) return 1;
    ApplyDefinitionTree(item, FrontEnd.currentNode, 0);
  }
  return 0;
}
