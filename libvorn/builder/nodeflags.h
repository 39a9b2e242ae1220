// Accessors of a node's resolution state in its flag word: the id in bits 0-15, "defined" in bit
// 16, "complete" in bit 17, the ObjNodeKind in bits 18-23 and the resolver's "settled" mark in
// bit 24. Resolution, the constant folder, the code generator and the table writers read and
// write the state only through these.
#pragma once

#include <cstdint>

#include "libvorn/builder/objtree.h"

constexpr uint32_t kNodeDefined = 0x00010000;
constexpr uint32_t kNodeComplete = 0x00020000;
// Kept by the resolver alone (resolve.cpp): set on a subtree that a later round would pass over
// unchanged; no other code sets or clears it, and the state setters below leave it as it is.
constexpr uint32_t kNodeSettled = 0x01000000;

inline uint16_t NodeId(const ObjTreeNode* node) { return (uint16_t)(node->flags & kResolvedIdMask); }
inline uint8_t NodeKind(const ObjTreeNode* node) {
  return (uint8_t)((node->flags & kNodeKindMask) >> kNodeKindShift);
}
inline bool IsDefined(const ObjTreeNode* node) { return node->flags & kNodeDefined; }
inline bool IsComplete(const ObjTreeNode* node) { return node->flags & kNodeComplete; }
inline bool IsDefinedAndComplete(const ObjTreeNode* node) {
  return (node->flags & (kNodeDefined | kNodeComplete)) == (kNodeDefined | kNodeComplete);
}

// Kind and id replace the old ones; the state bits and bits 24-31 (the settled mark, the tree's
// ".." mark and the value kind) stay.
inline void SetKindAndId(ObjTreeNode* node, uint8_t kind, uint16_t id) {
  node->flags = (node->flags & ~(kNodeKindMask | kResolvedIdMask)) |
                ((uint32_t)(kind & 0x3F) << kNodeKindShift) | id;
}
inline void SetDefined(ObjTreeNode* node) { node->flags |= kNodeDefined; }
inline void SetComplete(ObjTreeNode* node) { node->flags |= kNodeComplete; }
// Kind and id, defined and complete in one step.
inline void SetResolved(ObjTreeNode* node, uint8_t kind, uint16_t id) {
  SetKindAndId(node, kind, id);
  node->flags |= kNodeDefined | kNodeComplete;
}
// Defined, complete and kind 0 in one step (the byte of bits 16-23 becomes 3); the id bits stay.
// True when the node was not defined before (the caller's round then changed something).
inline bool MarkNodeDone(ObjTreeNode* node) {
  bool wasDefined = IsDefined(node);
  node->flags = (node->flags & ~kBackEndFlagMask) | kNodeDefined | kNodeComplete;
  return !wasDefined;
}
// Back to unresolved: bits 16-17 clear (kind and id stay until the node is resolved again).
inline void ClearResolveState(ObjTreeNode* node) { node->flags &= ~kResolveStateMask; }
