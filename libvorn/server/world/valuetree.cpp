/*
 * Implements a red-black tree whose nodes are ordered by their key Values, with the node count
 * kept at the root. Searches walk down from the root; adding and unlinking repair the colours with
 * Rotate and Transplant, which may change the root and so take its address. Two rules are restored
 * after each change: a red node has no red child, and each path down passes the same number of
 * black nodes. Value references are dropped only after the affected nodes have left the tree.
 */
#include "libvorn/server/world/valuetree.h"

#include <new>
#include <vector>

#include "libvorn/builder/value.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/world/values.h"

namespace {

// A missing child counts as black.
bool IsRed(ValueTreeNode* n) { return n && n->colour == 0; }

// Lifts a child of x, which must exist, into x's place. Rotating left at 10, with right child 20
// whose left child is 15, puts 20 on top, 10 at its left and 15 at the right of 10, so the order
// 10, 15, 20 holds.
void Rotate(ValueTreeNode** root, ValueTreeNode* x, bool left) {
  ValueTreeNode* y = left ? x->right : x->left;
  // This is a reference to y's own link: its old subtree is first handed to x, and later x is
  // stored in the same link.
  ValueTreeNode*& inner = left ? y->left : y->right;
  (left ? x->right : x->left) = inner;
  if (inner) inner->parent = x;
  y->parent = x->parent;
  if (!x->parent)
    *root = y;
  else if (x == x->parent->left)
    x->parent->left = y;
  else
    x->parent->right = y;
  inner = x;
  x->parent = y;
}

// Only the link from above changes; u keeps its own links. As v may be null, the caller has to
// remember the parent itself.
void Transplant(ValueTreeNode** root, ValueTreeNode* u, ValueTreeNode* v) {
  if (!u->parent)
    *root = v;
  else if (u == u->parent->left)
    u->parent->left = v;
  else
    u->parent->right = v;
  if (v) v->parent = u->parent;
}

}  // namespace

ValueTreeNode* ValueTreeFind(ValueTreeNode* root, const Value& key) {
  while (root) {
    int c = CompareValueKeys(key, root->key);
    if (c == 0) return root;
    root = c > 0 ? root->right : root->left;
  }
  return nullptr;
}

ValueTreeNode* ValueTreeFindOrAdd(ValueTreeNode** root, const Value& key) {
  ValueTreeNode* parent = nullptr;
  ValueTreeNode** link = root;
  // Saved now because a rotation can put another node at the root, and only the root's count is
  // kept current.
  uint32_t size = *root ? (*root)->size : 0;
  while (*link) {
    int c = CompareValueKeys(key, (*link)->key);
    // A key already present gives the same null as a failed allocation; ValueTreeFind tells them
    // apart.
    if (c == 0) return nullptr;
    parent = *link;
    link = c > 0 ? &parent->right : &parent->left;
  }
  auto* node = new (std::nothrow) ValueTreeNode{key, kNullValue, nullptr, nullptr, parent, 0, 0};
  if (!node) return nullptr;
  *link = node;
  ValueTreeNode* x = node;
  // A red parent is never the root, which is always black, so the grandparent used below exists.
  while (x != *root && IsRed(x->parent)) {
    ValueTreeNode* p = x->parent;
    ValueTreeNode* g = p->parent;
    bool leftSide = p == g->left;
    ValueTreeNode* uncle = leftSide ? g->right : g->left;
    if (IsRed(uncle)) {
      p->colour = uncle->colour = 1;
      g->colour = 0;
      x = g;
      continue;
    }
    // An inner grandchild is first turned outward. Adding 10, 20, 15 puts 15 left of 20: it is
    // lifted over 20, then over 10, leaving 15 black at the root with 10 and 20 red.
    if (x == (leftSide ? p->right : p->left)) {
      Rotate(root, p, leftSide);
      x = p;
      p = x->parent;
    }
    p->colour = 1;
    g->colour = 0;
    Rotate(root, g, !leftSide);
  }
  (*root)->colour = 1;
  (*root)->size = size + 1;
  return node;
}

ValueTreeNode* ValueTreeUnlink(ValueTreeNode** root, const Value& key) {
  ValueTreeNode* z = ValueTreeFind(*root, key);
  if (!z) return nullptr;
  uint32_t size = (*root)->size;
  if (z->left && z->right) {
    ValueTreeNode* s = z->right;
    while (s->left) s = s->left;
    // The contents move, not the nodes: unlinking 20 with children 10 and 30 leaves 30 in the old
    // node of 20, and the node that held 30 is returned with 20. Pointers to other nodes kept
    // across an unlink may thus show another key.
    std::swap(z->key, s->key);
    std::swap(z->value, s->value);
    z = s;
  }
  ValueTreeNode* child = z->left ? z->left : z->right;
  // Kept apart because the child may be null and then has no parent link to climb by.
  ValueTreeNode* parent = z->parent;
  Transplant(root, z, child);
  if (z->colour == 1) {
    // Taking out a black node shortens its paths by one black; a red child makes up for it by
    // turning black.
    if (IsRed(child)) {
      child->colour = 1;
    } else {
      // Delete fix-up; x is the (possibly missing) node that carries the extra black.
      ValueTreeNode* x = child;
      while (x != *root && !IsRed(x)) {
        // This works for a null x too: the sibling must exist to balance the blacks, so only one
        // side can be null.
        bool leftSide = x == parent->left;
        ValueTreeNode* w = leftSide ? parent->right : parent->left;
        if (IsRed(w)) {
          w->colour = 1;
          parent->colour = 0;
          Rotate(root, parent, leftSide);
          w = leftSide ? parent->right : parent->left;
        }
        ValueTreeNode* nearChild = leftSide ? w->left : w->right;
        ValueTreeNode* farChild = leftSide ? w->right : w->left;
        // Turning the sibling red evens out both sides, but the whole subtree is now one black
        // short, so the repair moves up.
        if (!IsRed(nearChild) && !IsRed(farChild)) {
          w->colour = 0;
          x = parent;
          parent = x->parent;
          continue;
        }
        if (!IsRed(farChild)) {
          nearChild->colour = 1;
          w->colour = 0;
          Rotate(root, w, !leftSide);
          w = leftSide ? parent->right : parent->left;
          farChild = leftSide ? w->right : w->left;
        }
        w->colour = parent->colour;
        parent->colour = 1;
        if (farChild) farChild->colour = 1;
        Rotate(root, parent, leftSide);
        // The last rotation settles the shortage; x is set to the root so that the final line
        // keeps it black.
        x = *root;
        break;
      }
      if (x) x->colour = 1;
    }
  }
  z->left = z->right = z->parent = nullptr;
  if (*root) (*root)->size = size - 1;
  return z;
}

void ValueTreeRemove(ValueTreeNode** root, const Value& key) {
  ValueTreeNode* n = ValueTreeUnlink(root, key);
  if (!n) return;
  Value v = n->value;
  delete n;
  // World code run by this drop no longer finds the key in the tree.
  DecRefCount(v);
}

void ValueTreeFree(ValueTreeNode** root, bool keepRefs) {
  // Detach the whole tree first: the value drops may run world code that looks at the list.
  ValueTreeNode* n = *root;
  *root = nullptr;
  std::vector<ValueTreeNode*> stack;
  if (n) stack.push_back(n);
  std::vector<Value> values;
  while (!stack.empty()) {
    ValueTreeNode* t = stack.back();
    stack.pop_back();
    if (t->left) stack.push_back(t->left);
    if (t->right) stack.push_back(t->right);
    if (!keepRefs) values.push_back(t->value);
    delete t;
  }
  // Values were gathered parent, right, left, so going backwards drops left, right, parent: with 2
  // above 1 and 3, the order is 1, 3, 2.
  for (auto it = values.rbegin(); it != values.rend(); ++it) DecRefCount(*it);
}

void ValueTreeVisitValues(ValueTreeNode* root) {
  if (!CurrentValueVisitor) return;
  std::vector<ValueTreeNode*> stack;
  if (root) stack.push_back(root);
  while (!stack.empty()) {
    ValueTreeNode* t = stack.back();
    stack.pop_back();
    // The visitor gets the address of the value in the node, so it can change it in place; keys
    // are not shown to it.
    CurrentValueVisitor(&t->value);
    if (t->left) stack.push_back(t->left);
    if (t->right) stack.push_back(t->right);
  }
}

uint32_t ValueTreeSize(const ValueTreeNode* root) { return root ? root->size : 0; }
