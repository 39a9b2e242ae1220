// Definition trees applied to the object tree. The lookup flags come from the parse state:
//   definition-head depth > 0   flags | 0x28   a new node for the path's last step
//   inside a proc body           flags | 0x18   every statement gets new nodes
//   otherwise                    flags | 0x08   find or make each step
// A path that contains `var`, or that is applied below a `var` node, always makes its last step
// anew (0x20): every var line declares its own variable node. Absolute paths are resolved from
// the root without the upward, deep and always-new bits (c & 0xe9).
#include "libvorn/builder/deftree.h"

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

// The current node or one of its named ancestors (up to the first nameless one) is `var`.
bool BelowVar() {
  for (const ObjTreeNode* n = FrontEnd.currentNode; n && n->word; n = n->parent)
    if (n->word == qzw::kVar) return true;
  return false;
}

// Hands node's value to r: a text is moved, not copied; node's value kind becomes 0.
void MoveValue(Expression* node, ObjTreeNode* r) {
  if (r->value_kind != kValueNone)
    ReportWarning("%s: value changed\n", ObjTreeNode::PathText(r));
  if (node->value_kind == kValuePath) node->value_path_id = InternPath(&node->value_path);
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
      ObjTreeNode::SetPathValue(r, node->value_path_id);
      break;
    default:
      break;
  }
  node->value_kind = kValueNone;
}

}  // namespace

ObjTreeNode* ApplyDefinitionTree(Expression* node, ObjTreeNode* parent, uint8_t flags) {
  if (FrontEnd.declarationsOnly && FrontEnd.insideProc && FrontEnd.definitionHeadDepth == 0)
    return parent;

  SetFixedSourcePosition(node->file_id, node->line);
  ObjTreeNode* r;
  bool textParsed = false;
  if (node->HasPath()) {
    if (PathHasWord(node->path, qzw::kVar) || BelowVar()) flags |= kFindLastNew;
    uint8_t c;
    if (FrontEnd.definitionHeadDepth)
      c = flags | kFindCreate | kFindLastNew;
    else if (FrontEnd.insideProc)
      c = flags | kFindCreate | kFindAlwaysNew;
    else
      c = flags | kFindCreate;
    if (node->path.IsAbsolute())
      r = ObjTreeNode::FindPath(&ObjTreeRoot, &node->path, 1, c & 0xE9);
    else
      r = ObjTreeNode::FindPath(parent, &node->path, 0, c);
    if (node->FirstWord() == qzw::kText) {
      ParseEmbeddedExpressions(node);
      textParsed = true;
    } else if (node->FirstWord() == qzw::kArgNode) {
      flags |= kFindAlwaysNew;  // every argument definition gets a node of its own
    }
  } else {
    r = ObjTreeNode::AddNewChild(parent);
  }
  ClearFixedSourcePosition();

  if (!r) {
    // Without a path only a refused child can fail, and the tree has reported that itself.
    if (node->HasPath()) ReportError("No such node: %s", TypePath::Text(&node->path));
    return nullptr;
  }

  if (node->HasValue()) {
    if (node->value_kind == kValueText && !textParsed) {
      ParseEmbeddedExpressions(node);
      if (node->count) {
        // The text and its embedded expressions go under a `text` node of their own.
        SetFixedSourcePosition(node->file_id, node->line);
        ObjTreeNode* text = ObjTreeNode::AddNewChild(r, qzw::kText);
        ClearFixedSourcePosition();
        if (text) r = text;
      }
    }
    MoveValue(node, r);
  }

  FrontEnd.applyDepth++;
  if (FrontEnd.applyDepth > kMaxApplyDepth) {
    ReportError("infinite macro recursion suspected");
  } else {
    for (uint32_t i = 0; i < node->count; i++) {
      Expression* child = node->items[i];
      if (child) {
        ApplyDefinitionTree(child, r, flags);
      } else {
        ReportWarning("empty expression");
        Expression empty;
        ApplyDefinitionTree(&empty, r, flags);
      }
    }
  }
  FrontEnd.applyDepth--;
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
