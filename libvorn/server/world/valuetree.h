// The ordered map from Value to Value that lists keep their associations in, and that other
// parts of the server use as an ordered map: a red-black tree by CompareValueKeys (a total order,
// NaN keys included). The tree holds no reference on its keys and one on each associated value.
#pragma once

#include <cstdint>

#include "libvorn/utils/value.h"

struct ValueTreeNode {
  Value key;
  Value value;
  ValueTreeNode* left;
  ValueTreeNode* right;
  ValueTreeNode* parent;
  uint8_t colour;   // 0 red, 1 black
  uint32_t size;    // the root's: the node count of the tree (others' are stale)
};

ValueTreeNode* ValueTreeFind(ValueTreeNode* root, const Value& key);
// A new node for key (associated value null; the caller fills it at once), or none when key has
// a node already or memory is short.
ValueTreeNode* ValueTreeFindOrAdd(ValueTreeNode** root, const Value& key);
// Takes the key's node out of the tree (links cleared) and returns it; none when absent.
ValueTreeNode* ValueTreeUnlink(ValueTreeNode** root, const Value& key);
// Unlinks and frees the key's node, dropping its value's reference.
void ValueTreeRemove(ValueTreeNode** root, const Value& key);
// Frees every node, dropping each value's reference, without recursion; the root becomes none.
// With keepRefs the references are not dropped (the world's teardown, where every table goes
// whole and a drop could reach a list already freed).
void ValueTreeFree(ValueTreeNode** root, bool keepRefs = false);
// The current value visitor of the reference walk on every associated value.
void ValueTreeVisitValues(ValueTreeNode* root);
// The node count, in constant time.
uint32_t ValueTreeSize(const ValueTreeNode* root);
