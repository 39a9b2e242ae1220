// The object tree, its path lists and path table, the shared parser state and the front end's
// diagnostics. Tree walks use explicit stacks: a source line such as a/a/a/... makes a tree as
// deep as the path is long, and nothing here may recurse that deep.
#include "libvorn/builder/objtree.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "libvorn/builder/vornbuilder.h"
#include "libvorn/builder/wordmap.h"
#include "libvorn/builder/words.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/blockpool.h"
#include "libvorn/utils/scratchvector.h"

ObjTreeNode ObjTreeRoot;
uint64_t gObjTreeShape = 0;
// Constant-initialised, so the root's constructor may read it: the current token starts as the
// end of input and the root is the current node.
FrontEndState FrontEnd = {QZToken{kEof, 0, false, nullptr}, &ObjTreeRoot, false, 0, 0, 0,
                          false, false, false, 0, 0};

namespace {

// Nodes that AddChild refused: parentless, owned here until the next ResetTree.
std::vector<ObjTreeNode*>& Orphans() {
  static std::vector<ObjTreeNode*>* orphans = new std::vector<ObjTreeNode*>;
  return *orphans;
}

void FreeOrphans() {
  std::vector<ObjTreeNode*>& orphans = Orphans();
  while (!orphans.empty()) {
    ObjTreeNode* node = orphans.back();
    orphans.pop_back();
    delete node;
  }
}

void FreeOwnedText(ObjTreeNode* node) {
  if (node->value_kind == kValueText || node->value_kind == kValueFile) free(node->value.text);
  node->value.text = nullptr;
}

const char* WordText(uint16_t word) {
  if (GlobalLexer) {
    const char* text = GlobalLexer->GetWord(word);
    return text ? text : "";
  }
  return word >= 1 && word <= kQZBuiltinWordCount ? kQZBuiltinWords[word - 1] : "";
}

// The decimal digits of n (with a minus sign when negative), as std::to_string writes them, at
// out (room for 11); answers their count.
size_t FormatDecimal(char* out, int32_t n) {
  char digits[12];
  char* end = digits + sizeof digits;
  char* p = end;
  uint32_t u = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  if (n < 0) *--p = '-';
  size_t count = static_cast<size_t>(end - p);
  memcpy(out, p, count);
  return count;
}

void AppendDecimal(std::string* text, int32_t n) {
  char digits[12];
  text->append(digits, FormatDecimal(digits, n));
}

}  // namespace

// ---- TypePath ----

bool TypePath::AppendGrowing(uint16_t item) {
  if (count >= kMaxPathItems) {
    ReportError("Maximum path length exceeded!");
    return false;
  }
  if (count == capacity) {
    if (!items) {
      items = inlineItems;
      capacity = kInlineItems;
    } else {
      // Doubling, up to the largest count.
      uint32_t room = count * 2u;
      if (room > kMaxPathItems) room = kMaxPathItems;
      if (!Grow(room)) {
        ReportError("Out of memory!");
        return false;
      }
    }
  }
  items[count++] = item;
  return true;
}

bool TypePath::Grow(uint32_t room) {
  if (room <= capacity) return true;
  if (items == inlineItems) {
    uint16_t* moved = static_cast<uint16_t*>(malloc(room * sizeof(uint16_t)));
    if (!moved) return false;
    memcpy(moved, inlineItems, count * sizeof(uint16_t));
    items = moved;
  } else {
    uint16_t* grown = static_cast<uint16_t*>(realloc(items, room * sizeof(uint16_t)));
    if (!grown) return false;
    items = grown;
  }
  capacity = static_cast<uint16_t>(room);
  return true;
}

bool TypePath::CopyFrom(const TypePath& other) {
  if (&other == this) return true;
  if (!items && other.count <= kInlineItems) {
    items = inlineItems;
    capacity = kInlineItems;
  } else if (other.count > capacity && !Grow(other.count)) {
    ReportOutOfMemory();
    return false;
  }
  if (other.count) memcpy(items, other.items, other.count * sizeof(uint16_t));
  count = other.count;
  return true;
}

const char* TypePath::Text(const TypePath* path) {
  // std::string grows geometrically; an exactly-growing buffer would make long paths quadratic.
  static std::string* text = new std::string;
  if (!path) return nullptr;
  text->clear();
  bool afterWord = false;
  for (uint32_t i = 0; i < path->count; i++) {
    uint16_t item = path->items[i];
    if (item == kPathSeparator) {
      *text += '/';
      afterWord = false;
    } else if (item == kPathSearch) {
      *text += '.';
      afterWord = false;
    } else if (item == kPathChildIndex) {
      AppendDecimal(text, path->At(++i));
      afterWord = false;
    } else {
      if (afterWord) *text += '/';
      *text += WordText(item);
      afterWord = true;
    }
  }
  return text->c_str();
}

// ---- Node building ----

ObjTreeNode::~ObjTreeNode() { Clear(this); }

// The children of a long list by word: the first and the last position of each word, and for
// every position the next one with the same word (kNoNext ends a chain).
struct ChildWordIndex {
  static constexpr uint16_t kNoNext = 0xFFFF;
  // A word's first and last position.
  struct Ends {
    uint16_t first;
    uint16_t last;
  };
  WordMap<Ends> ends;
  std::vector<uint16_t> next;
};

namespace {


// Child arrays of up to this many items come from the tree's pool, in classes 1-4 by room (2,
// 4, 8, 16); a longer one is malloc'ed with a LongChildHeader before its items.
constexpr uint32_t kPooledChildRoom = 16;

struct LongChildHeader {
  ChildWordIndex* byWord;  // null until the list is indexed (or when no memory was had for it)
  void* unused;            // keeps the items 16-byte aligned
};
static_assert(kIndexedChildCount > kPooledChildRoom, "an indexed list has a header");

inline LongChildHeader* HeaderOf(ObjTreeNode** items) { return reinterpret_cast<LongChildHeader*>(items) - 1; }
inline ObjTreeNode** ItemsAfter(LongChildHeader* header) { return reinterpret_cast<ObjTreeNode**>(header + 1); }

// The word index of a node's children; null for a short or unindexed list.
inline const ChildWordIndex* WordIndexOf(const ObjTreeNode* node) {
  return node->child_count > kPooledChildRoom ? HeaderOf(node->child_slot.items)->byWord : nullptr;
}

// The pool class of an array with room for room (2-16, a power of two) items.
inline int ChildRoomClass(uint32_t room) { return __builtin_ctz(room); }

// The room of the array that holds count (2 or more) children.
inline uint32_t ChildRoom(uint32_t count) { return count <= 2 ? 2 : 1u << (32 - __builtin_clz(count - 1)); }

// Frees the array that held count (2 or more) children; their nodes are not touched.
void FreeChildArray(ObjTreeNode** items, uint32_t count) {
  uint32_t room = ChildRoom(count);
  if (room <= kPooledChildRoom) {
    ObjTreeBlocks::Give(ChildRoomClass(room), items);
    return;
  }
  LongChildHeader* header = HeaderOf(items);
  delete header->byWord;
  free(header);
}

void IndexChildWord(ChildWordIndex* index, ObjTreeNode* const* items, uint16_t at) {
  index->next.push_back(ChildWordIndex::kNoNext);
  bool fresh;
  ChildWordIndex::Ends* ends = index->ends.Place(items[at]->word, &fresh);
  if (fresh) {
    ends->first = at;
    ends->last = at;
    return;
  }
  index->next[ends->last] = at;
  ends->last = at;
}

}  // namespace


// A path value names a node (a ".." link its parent type): changing or dropping one counts as a
// change of shape.
static void NoteValueChange(const ObjTreeNode* node) {
  if (node->value_kind == kValuePath) gObjTreeShape++;
}

namespace {

// A refused child goes to the orphan list; the message goes out through ReportError.
[[gnu::noinline, gnu::cold]] bool RefuseChild(ObjTreeNode* child, const char* message) {
  Orphans().push_back(child);
  ReportError("%s", message);
  return false;
}

// Moves the children of node (count of them, a power of two: the room is full) to an array
// with twice the room. False (the child refused) when the list holds the most children it may,
// or no memory can be had.
[[gnu::noinline]] bool GrowChildArray(ObjTreeNode* node, ObjTreeNode* child) {
  const uint32_t count = node->child_count;
  if (count >= kMaxChildren) return RefuseChild(child, "Maximum number of child nodes exceeded!");
  const uint32_t room = count * 2;
  ObjTreeNode** items;
  if (room <= kPooledChildRoom) {
    items = static_cast<ObjTreeNode**>(ObjTreeBlocks::Take(ChildRoomClass(room), room * sizeof(ObjTreeNode*)));
    if (!items) return RefuseChild(child, "Out of memory!");
    if (count == 1) {
      items[0] = node->child_slot.one;
    } else {
      // count is 2, 4 or 8: copies of a size known here, without a call.
      ObjTreeNode** old = node->child_slot.items;
      if (count == 2) memcpy(items, old, 2 * sizeof(ObjTreeNode*));
      else if (count == 4) memcpy(items, old, 4 * sizeof(ObjTreeNode*));
      else memcpy(items, old, 8 * sizeof(ObjTreeNode*));
      ObjTreeBlocks::Give(ChildRoomClass(count), old);
    }
  } else {
    const size_t bytes = sizeof(LongChildHeader) + room * sizeof(ObjTreeNode*);
    LongChildHeader* header;
    if (count == kPooledChildRoom) {
      header = static_cast<LongChildHeader*>(malloc(bytes));
      if (!header) return RefuseChild(child, "Out of memory!");
      header->byWord = nullptr;
      header->unused = nullptr;
      memcpy(ItemsAfter(header), node->child_slot.items, count * sizeof(ObjTreeNode*));
      ObjTreeBlocks::Give(ChildRoomClass(count), node->child_slot.items);
    } else {
      header = static_cast<LongChildHeader*>(realloc(HeaderOf(node->child_slot.items), bytes));
      if (!header) return RefuseChild(child, "Out of memory!");
    }
    items = ItemsAfter(header);
  }
  node->child_slot.items = items;
  return true;
}

// A list that reached the indexed length gets its word index (without memory it stays unindexed).
[[gnu::noinline]] void StartChildIndex(ObjTreeNode* node) {
  ChildWordIndex* index = new (std::nothrow) ChildWordIndex;
  HeaderOf(node->child_slot.items)->byWord = index;
  if (index)
    for (uint16_t i = 0; i < node->child_count; i++) IndexChildWord(index, node->child_slot.items, i);
}

inline bool AppendChild(ObjTreeNode* node, ObjTreeNode* child) {
  gObjTreeShape++;
  const uint32_t count = node->child_count;
  ObjTreeNode** items;
  if (count == 0) {
    items = &node->child_slot.one;
  } else if (count == 1) {
    // The second child: the first array, of room 2.
    items = static_cast<ObjTreeNode**>(ObjTreeBlocks::Take(1, 2 * sizeof(ObjTreeNode*)));
    if (!items) return RefuseChild(child, "Out of memory!");
    items[0] = node->child_slot.one;
    node->child_slot.items = items;
  } else if (count == 2) {
    // The first array is full: the third child goes into one of room 4 (GrowChildArray's step,
    // taken here for the most common list).
    ObjTreeNode** old = node->child_slot.items;
    items = static_cast<ObjTreeNode**>(ObjTreeBlocks::Take(2, 4 * sizeof(ObjTreeNode*)));
    if (!items) return RefuseChild(child, "Out of memory!");
    items[0] = old[0];
    items[1] = old[1];
    ObjTreeBlocks::Give(1, old);
    node->child_slot.items = items;
  } else {
    // A count that is a power of two fills its room.
    if (((count & (count - 1)) == 0 || count >= kMaxChildren) && !GrowChildArray(node, child)) return false;
    items = node->child_slot.items;
  }
  child->position = static_cast<uint16_t>(count);
  items[count] = child;
  node->child_count = static_cast<uint16_t>(count + 1);
  child->parent = node;
  if (count + 1 >= kIndexedChildCount) {
    if (ChildWordIndex* index = HeaderOf(items)->byWord) IndexChildWord(index, items, static_cast<uint16_t>(count));
    else if (count + 1 == kIndexedChildCount) StartChildIndex(node);
  }
  return true;
}

}  // namespace

// A node offered a ".." child is marked for GetParentType (also when the child is refused: the
// mark only makes it search). Children keep their word once added, so the mark stays true.
bool ObjTreeNode::AddChild(ObjTreeNode* node, ObjTreeNode* child) {
  if (child->word == qzw::kDotDot) node->flags |= kNodeMayHaveParentLink;
  return AppendChild(node, child);
}

ObjTreeNode* ObjTreeNode::RefuseNewChild(ObjTreeNode* child) {
  RefuseChild(child, "Out of memory!");
  return nullptr;
}

ObjTreeNode* ObjTreeNode::AddNewChildElsewhere(ObjTreeNode* node, uint16_t word, uint16_t fileId, uint32_t line) {
  if (word == qzw::kDotDot) node->flags |= kNodeMayHaveParentLink;
  ObjTreeNode* child = new ObjTreeNode(word, fileId, line);
  return AppendChild(node, child) ? child : nullptr;
}

ObjTreeNode* ObjTreeNode::AddNewChild(ObjTreeNode* node, uint16_t word) {
  uint16_t fileId;
  uint32_t line;
  CurrentSourcePosition(&fileId, &line);
  return AddNewChildAt(node, word, fileId, line);
}

void ObjTreeNode::Clear(ObjTreeNode* node) {
  NoteValueChange(node);
  FreeOwnedText(node);
  node->value_kind = kValueNone;
  const uint32_t count = node->child_count;
  if (!count) return;
  gObjTreeShape++;
  // Lists still to empty, each taken over from its node; each child is deleted once its own
  // list has been taken over, so deleting it does no further work.
  struct Pending {
    ObjTreeNode** items;  // the array, or null for a single child
    ObjTreeNode* one;
    uint32_t left;        // children not yet deleted (the last first)
    uint32_t count;
  };
  auto take = [](ObjTreeNode* n) {
    Pending p{n->child_count > 1 ? n->child_slot.items : nullptr, n->child_count == 1 ? n->child_slot.one : nullptr,
              n->child_count, n->child_count};
    n->child_slot.items = nullptr;
    n->child_count = 0;
    return p;
  };
  ScratchVector<Pending> scratch;
  std::vector<Pending>& pending = scratch.items;
  pending.push_back(take(node));
  while (!pending.empty()) {
    Pending& top = pending.back();
    if (top.left == 0) {
      if (top.items) FreeChildArray(top.items, top.count);
      pending.pop_back();
      continue;
    }
    top.left--;
    ObjTreeNode* child = top.items ? top.items[top.left] : top.one;
    if (child->child_count) pending.push_back(take(child));  // may move top
    child->parent = nullptr;
    delete child;
  }
}

void ObjTreeNode::SetNumber(ObjTreeNode* node, float number) {
  NoteValueChange(node);
  FreeOwnedText(node);
  node->value_kind = kValueNumber;
  node->value.number = number;
  ResetResolveState(node);
}

void ObjTreeNode::SetText(ObjTreeNode* node, uint8_t kind, const char* text) {
  char* copy = StrDup(text ? text : "");
  if (!copy) ReportOutOfMemory();
  AdoptText(node, kind, copy);
}

void ObjTreeNode::AdoptText(ObjTreeNode* node, uint8_t kind, char* text) {
  NoteValueChange(node);
  FreeOwnedText(node);
  if (text) {
    node->value_kind = kind;
    node->value.text = text;
  } else {
    node->value_kind = kValueNone;
  }
  ResetResolveState(node);
}

void ObjTreeNode::SetPathValue(ObjTreeNode* node, uint16_t pathId) {
  gObjTreeShape++;
  FreeOwnedText(node);
  node->value_kind = kValuePath;
  node->value_path_id = pathId;
  ResetResolveState(node);
}

void ObjTreeNode::RemoveValue(ObjTreeNode* node) {
  NoteValueChange(node);
  FreeOwnedText(node);
  node->value_kind = kValueNone;
  ResetResolveState(node);
}

void ObjTreeNode::SetSourceTree(ObjTreeNode* node, uint32_t line, uint16_t fileId) {
  std::vector<ObjTreeNode*> stack{node};
  while (!stack.empty()) {
    ObjTreeNode* n = stack.back();
    stack.pop_back();
    n->line = line;
    n->file_id = fileId;
    for (uint32_t i = 0; i < n->ChildCount(); i++) stack.push_back(n->ChildItems()[i]);
  }
}

// ---- Queries ----

int32_t ObjTreeNode::SearchInParent(const ObjTreeNode* node) {
  if (!node || !node->parent) return -1;
  const ObjTreeNode* p = node->parent;
  for (uint32_t i = 0; i < p->ChildCount(); i++)
    if (p->ChildItems()[i] == node) return static_cast<int32_t>(i);
  return -1;
}

int32_t ObjTreeNode::SameNameCount(const ObjTreeNode* node) {
  if (!node->parent) return 0;
  int32_t n = 0;
  ObjTreeNode* const* items = node->parent->ChildItems();
  for (uint32_t i = 0; i < node->parent->ChildCount(); i++)
    if (items[i]->word == node->word) n++;
  return n;
}

int32_t ObjTreeNode::FirstChildWith(const ObjTreeNode* node, uint16_t word, bool (*accept)(const ObjTreeNode*)) {
  ObjTreeNode* const* items = node->ChildItems();
  if (const ChildWordIndex* index = WordIndexOf(node)) {
    const ChildWordIndex::Ends* found = index->ends.Find(word);
    if (!found) return -1;
    // The chain holds the children added with word; one hidden for a lookup since reads 0.
    for (uint16_t at = found->first; at != ChildWordIndex::kNoNext; at = index->next[at])
      if (items[at]->word == word && accept(items[at])) return at;
    return -1;
  }
  for (uint32_t i = 0; i < node->child_count; i++)
    if (items[i]->word == word && accept(items[i])) return static_cast<int32_t>(i);
  return -1;
}

ObjTreeNode* ObjTreeNode::FindAncestorById(ObjTreeNode* node, uint16_t word) {
  for (; node; node = node->parent)
    if (node->word == word) return node;
  return nullptr;
}

bool ObjTreeNode::Contains(const ObjTreeNode* node, const ObjTreeNode* other) {
  // Up from other: every child's parent is the node whose list holds it.
  for (const ObjTreeNode* n = other ? other->parent : nullptr; n; n = n->parent)
    if (n == node) return true;
  return false;
}

ObjTreeNode* ObjTreeNode::SkipEmptyChain(ObjTreeNode* node) {
  if (node->word) return node;
  while (node->value_kind == kValueNone && node->ChildCount() == 1) {
    node = node->ChildItems()[0];
    if (node->word || node->value_kind != kValueNone) break;
  }
  return node;
}

ObjTreeNode* FindNthDescendant(ObjTreeNode* node, uint16_t word, int32_t* counter) {
  // Each frame first counts the matches among its node's children, then walks into each child's
  // subtree in turn: children are looked at before any grandchild below them.
  struct Frame {
    ObjTreeNode* node;
    uint32_t next;
  };
  std::vector<Frame> stack;
  auto enter = [&](ObjTreeNode* n) -> ObjTreeNode* {
    for (uint32_t i = 0; i < n->ChildCount(); i++) {
      ObjTreeNode* c = n->ChildItems()[i];
      if (c->word == word && (*counter)-- == 0) return c;
    }
    stack.push_back(Frame{n, 0});
    return nullptr;
  };
  if (ObjTreeNode* found = enter(node)) return found;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.node->ChildCount()) {
      stack.pop_back();
      continue;
    }
    ObjTreeNode* child = top.node->ChildItems()[top.next++];
    if (ObjTreeNode* found = enter(child)) return found;
  }
  return nullptr;
}

bool WordIsUserName(uint16_t word) {
  return !(word == 0 || (word >= qzw::kCallNode && word <= qzw::kGoto) ||
           (word >= qzw::kText && word <= qzw::kSet));
}

bool WordIsNotStatement(uint16_t word) {
  return !(word == 0 || (word >= qzw::kCallNode && word <= qzw::kGoto) ||
           (word >= qzw::kIf && word <= qzw::kSet));
}

// ---- Path resolution ----

namespace {

// The tries-th candidate (0-based) of a word step in the given mode, or null.
ObjTreeNode* StepCandidate(ObjTreeNode* node, uint16_t word, uint8_t mode, uint32_t tries) {
  int64_t k = tries;
  auto scanChildren = [&](ObjTreeNode* n) -> ObjTreeNode* {
    if (const ChildWordIndex* index = WordIndexOf(n)) {
      const ChildWordIndex::Ends* found = index->ends.Find(word);
      if (!found) return nullptr;
      for (uint16_t at = found->first; at != ChildWordIndex::kNoNext; at = index->next[at]) {
        ObjTreeNode* c = n->child_slot.items[at];
        if (c->word == word && k-- == 0) return c;  // a definition hidden for a lookup reads 0
      }
      return nullptr;
    }
    for (uint32_t i = 0; i < n->ChildCount(); i++) {
      ObjTreeNode* c = n->ChildItems()[i];
      if (c->word == word && k-- == 0) return c;
    }
    return nullptr;
  };
  if (mode & kFindUpward) {
    for (ObjTreeNode* n = node; n; n = n->parent)
      if (ObjTreeNode* c = scanChildren(n)) return c;
    return nullptr;
  }
  if (ObjTreeNode* c = scanChildren(node)) return c;
  if (!(mode & kFindDeep)) return nullptr;
  for (uint32_t i = 0; i < node->ChildCount(); i++) {
    int32_t counter = static_cast<int32_t>(k);
    ObjTreeNode* found = FindNthDescendant(node->ChildItems()[i], word, &counter);
    if (found) return found;
    k = counter;
  }
  return nullptr;
}

// The mode steps of a path: "/" (plain), the deep step and "." (upward; a second "." moves to
// the parent, and no later word step is forced to be new). True with node and flags moved on
// when item is one of them.
[[gnu::always_inline]] inline bool TakeModeStep(uint16_t item, ObjTreeNode** node, uint8_t* flags) {
  if (item == kPathSeparator) {
    *flags = static_cast<uint8_t>((*flags & ~kFindModeMask) | kFindPlain);
  } else if (item == kPathDeep) {
    *flags = static_cast<uint8_t>((*flags & ~kFindModeMask) | kFindDeep);
  } else if (item == kPathSearch) {
    if (!(*flags & kFindUpward))
      *flags = static_cast<uint8_t>((*flags & ~kFindModeMask) | kFindUpward);
    else if ((*node)->parent)
      *node = (*node)->parent;
    *flags = static_cast<uint8_t>(*flags & ~kFindAlwaysNew);
  } else {
    return false;
  }
  return true;
}

// The walk that takes the first candidate of every word step and creates nothing: the first
// way the backtracking walk tries, so a node found here is the node it finds. Null when a step
// fails (some later candidate of an earlier step may still lead on).
[[gnu::noinline]] ObjTreeNode* FirstCandidateWalk(ObjTreeNode* node, const TypePath* path, uint32_t index,
                                                uint8_t flags) {
  while (index < path->count) {
    uint16_t item = path->items[index];
    if (TakeModeStep(item, &node, &flags)) {
      index++;
    } else if (item == kPathChildIndex) {
      uint32_t n = path->At(index + 1);
      if (n >= node->ChildCount()) return nullptr;
      node = node->ChildItems()[n];
      flags = static_cast<uint8_t>(flags & ~kFindModeMask);
      index += 2;
    } else {
      node = StepCandidate(node, item, flags & kFindModeMask, 0);
      if (!node) return nullptr;
      flags = static_cast<uint8_t>(flags & ~kFindModeMask);
      index++;
    }
  }
  return node;
}

// A word step that the backtracking walk is trying.
struct WalkFrame {
  ObjTreeNode* node;
  uint32_t wordIndex;
  uint8_t flags;
  uint32_t tries;
  bool created;
};

// The walk's frames: the first steps' in place, deeper ones (a path as long as a line) in a vector.
struct WalkFrames {
  static constexpr uint32_t kInline = 16;
  WalkFrame first[kInline];
  std::vector<WalkFrame> more;
  uint32_t depth = 0;
  bool empty() const { return depth == 0; }
  WalkFrame& back() { return depth <= kInline ? first[depth - 1] : more.back(); }
  void push_back(const WalkFrame& f) {
    if (depth < kInline) first[depth] = f;
    else more.push_back(f);
    depth++;
  }
  void pop_back() {
    if (depth > kInline) more.pop_back();
    depth--;
  }
};

// The full walk: one frame per word step being tried, backing up over same-named candidates.
[[gnu::noinline]] ObjTreeNode* BacktrackingWalk(ObjTreeNode* node, const TypePath* path, uint32_t index,
                                              uint8_t flags) {
  // One frame per word step being tried. When the rest of the path fails below a candidate the
  // step moves on to its next candidate; a step that created its node fails as a whole.
  WalkFrames stack;
  enum { kWalk, kTry, kBackUp } state = kWalk;
  for (;;) {
    if (state == kWalk) {
      // The step codes from (node, index, flags) up to the next word step or the end.
      bool failed = false;
      while (index < path->count && !failed) {
        uint16_t item = path->items[index];
        if (TakeModeStep(item, &node, &flags)) {
          index++;
        } else if (item == kPathChildIndex) {
          uint32_t n = path->At(index + 1);
          if ((flags & kFindCreate) && n == node->ChildCount() && !ObjTreeNode::AddNewChild(node)) {
            failed = true;
          } else if (n >= node->ChildCount()) {
            failed = true;
          } else {
            node = node->ChildItems()[n];
            flags = static_cast<uint8_t>(flags & ~kFindModeMask);
            index += 2;
          }
        } else {
          break;
        }
      }
      if (failed) {
        state = kBackUp;
      } else if (index >= path->count) {
        return node;
      } else {
        stack.push_back(WalkFrame{node, index, flags, 0, false});
        state = kTry;
      }
      continue;
    }
    if (state == kBackUp) {
      while (!stack.empty() && stack.back().created) stack.pop_back();
      if (stack.empty()) return nullptr;
      stack.back().tries++;
      state = kTry;
      continue;
    }
    // kTry: the step on top of the stack with its current candidate.
    WalkFrame& f = stack.back();
    uint16_t word = path->items[f.wordIndex];
    bool last = f.wordIndex + 1 == path->count;
    bool create = (f.flags & kFindAlwaysNew) || ((f.flags & kFindLastNew) && last);
    ObjTreeNode* next = nullptr;
    if (!create) {
      next = StepCandidate(f.node, word, f.flags & kFindModeMask, f.tries);
      if (!next) {
        if (!(f.flags & kFindCreate)) {
          stack.pop_back();
          state = kBackUp;
          continue;
        }
        create = true;
      }
    }
    if (create) {
      f.created = true;
      next = ObjTreeNode::AddNewChild(f.node, word);
      if (!next) {
        stack.pop_back();
        state = kBackUp;
        continue;
      }
    }
    node = next;
    index = f.wordIndex + 1;
    flags = static_cast<uint8_t>(f.flags & ~kFindModeMask);
    state = kWalk;
  }
}

// The walk for a path of two words, w1/w2 (definitions such as proc/name and var/name): what
// the backtracking walk does for it, without its frames. The second step is only ever tried with
// its first candidate (nothing follows it to back up from); a first step that was created fails
// as a whole.
ObjTreeNode* TwoWordWalk(ObjTreeNode* node, uint16_t w1, uint16_t w2, uint8_t flags) {
  const uint8_t mode = flags & kFindModeMask;
  const bool create = flags & kFindCreate;
  const bool firstNew = flags & kFindAlwaysNew;
  const bool lastNew = flags & (kFindAlwaysNew | kFindLastNew);
  for (uint32_t tries = 0;; tries++) {
    ObjTreeNode* mid = firstNew ? nullptr : StepCandidate(node, w1, mode, tries);
    const bool made = !mid;
    if (made) {
      if (!firstNew && !create) return nullptr;
      mid = ObjTreeNode::AddNewChild(node, w1);
      if (!mid) return nullptr;
    }
    ObjTreeNode* end = lastNew ? nullptr : StepCandidate(mid, w2, kFindPlain, 0);
    if (!end && (lastNew || create)) end = ObjTreeNode::AddNewChild(mid, w2);
    if (end) return end;
    if (made) return nullptr;
  }
}

}  // namespace

ObjTreeNode* ObjTreeNode::SearchPath(ObjTreeNode* node, const TypePath* path, uint32_t index,
                                     uint8_t flags) {
  if (!node || !path) return nullptr;
  // A lone word step (the parser adds most definitions so): its first candidate, else the new
  // child the flags allow; nothing to back up over.
  if (index + 1 == path->count && path->items[index] >= 5) {
    const uint16_t word = path->items[index];
    const bool create = flags & (kFindAlwaysNew | kFindLastNew);
    ObjTreeNode* next = create ? nullptr : StepCandidate(node, word, flags & kFindModeMask, 0);
    if (!next && (create || (flags & kFindCreate))) next = AddNewChild(node, word);
    return next;
  }
  if (index + 3 == path->count && path->items[index + 1] == kPathSeparator && path->items[index] >= 5 &&
      path->items[index + 2] >= 5)
    return TwoWordWalk(node, path->items[index], path->items[index + 2], flags);
  if (!(flags & (kFindCreate | kFindAlwaysNew | kFindLastNew)))
    if (ObjTreeNode* found = FirstCandidateWalk(node, path, index, flags)) return found;
  return BacktrackingWalk(node, path, index, flags);
}

ObjTreeNode* ObjTreeNode::ResolveValuePath(ObjTreeNode* node) {
  if (node->value_kind != kValuePath) return nullptr;
  return LookupPathFrom(node, GetPathById(node->value_path_id), kFindUpward);
}

ObjTreeNode* ObjTreeNode::ValueTarget(ObjTreeNode* node) {
  if (!node->word && node->value_kind == kValueNone && node->ChildCount() == 1)
    node = SkipEmptyChain(node->ChildItems()[0]);
  if (!node->parent || node->value_kind != kValuePath) return nullptr;
  return LookupPathFrom(node->parent, GetPathById(node->value_path_id), 0);
}

ObjTreeNode* ObjTreeNode::GetParentType(ObjTreeNode* node) {
  if (!(node->flags & kNodeMayHaveParentLink)) return node->parent;
  for (uint32_t i = node->ChildCount(); i-- > 0;) {
    ObjTreeNode* c = node->ChildItems()[i];
    if (c->word != qzw::kDotDot) continue;
    if (!c->parent || c->value_kind != kValuePath) return nullptr;
    return LookupPathFrom(node, GetPathById(c->value_path_id), 0);
  }
  return node->parent;
}

ObjTreeNode* EnsureChild(ObjTreeNode* node, uint16_t word) {
  TypePath path;
  path.Append(word);  // the path's own room holds it
  return ObjTreeNode::FindPath(node, &path, 0, kFindCreate);
}

// ---- Path table ----

namespace {

// The interned paths are InternedPaths.paths (path id - 1 indexing), their HashPath values
// hashes[id - 1], and an open-addressed hash index over them: each slot holds the id of a path,
// 0 when free; the slots stay at most a quarter full.
struct PathTable {
  uint32_t* hashes = nullptr;
  uint32_t capacity = 0;    // room of paths and hashes
  uint32_t* slots = nullptr;
  uint32_t slotCount = 0;   // a power of two, or 0
  bool fullReported = false;
};

// Constant-initialised, and never destroyed: only memory is held.
PathTable gPathTable;

inline PathTable& Paths() { return gPathTable; }

void FreePathTable() {
  gPathTableResets++;
  PathTable& t = Paths();
  for (uint32_t i = 0; i < InternedPaths.count; i++) delete InternedPaths.paths[i];
  free(InternedPaths.paths);
  InternedPaths = InternedPathList{};
  free(t.hashes);
  free(t.slots);
  t = PathTable();
}

uint32_t HashPath(const TypePath& path) {
  uint32_t h = 2166136261u ^ path.count;
  for (uint32_t i = 0; i < path.count; i++) h = (h ^ path.items[i]) * 16777619u;
  // The index takes the low bits: mix the high ones down.
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  return h ^ (h >> 13);
}

// The slot of the path whose HashPath is hash: the one that holds it, else the free one where it
// belongs.
uint32_t* PathSlot(PathTable& t, const TypePath& path, uint32_t hash) {
  uint32_t mask = t.slotCount - 1;
  for (uint32_t i = hash & mask;; i = (i + 1) & mask) {
    uint32_t* slot = &t.slots[i];
    if (*slot == 0) return slot;
    if (t.hashes[*slot - 1] == hash && InternedPaths.paths[*slot - 1]->Equals(path)) return slot;
  }
}

// Doubles the hash index (from 64 slots); false without memory.
bool GrowPathSlots(PathTable& t) {
  uint32_t n = t.slotCount ? t.slotCount * 2 : 64;
  uint32_t* grown = static_cast<uint32_t*>(calloc(n, sizeof(uint32_t)));
  if (!grown) return false;
  free(t.slots);
  t.slots = grown;
  t.slotCount = n;
  for (uint32_t i = 0; i < InternedPaths.count; i++)
    *PathSlot(t, *InternedPaths.paths[i], t.hashes[i]) = i + 1;
  return true;
}

// Room for more paths and their hashes; false without memory (the table is unchanged).
bool GrowPathList(PathTable& t) {
  uint32_t capacity = t.capacity + InternedPaths.count / 16 + 16;
  auto* hashes = static_cast<uint32_t*>(malloc(capacity * sizeof(uint32_t)));
  auto* paths = static_cast<TypePath**>(malloc(capacity * sizeof(TypePath*)));
  if (!hashes || !paths) {
    free(hashes);
    free(paths);
    return false;
  }
  if (InternedPaths.count) {
    memcpy(hashes, t.hashes, InternedPaths.count * sizeof(uint32_t));
    memcpy(paths, InternedPaths.paths, InternedPaths.count * sizeof(TypePath*));
  }
  free(t.hashes);
  free(InternedPaths.paths);
  t.hashes = hashes;
  InternedPaths.paths = paths;
  t.capacity = capacity;
  return true;
}

}  // namespace

InternedPathList InternedPaths;
uint32_t gPathTableResets = 0;

uint16_t InternPath(const TypePath* path) {
  if (!path) return 0;
  PathTable& t = Paths();
  uint32_t& count = InternedPaths.count;
  if ((count + 1) * 4 > t.slotCount && !GrowPathSlots(t)) {
    ReportError("Out of memory!");
    return 0;
  }
  uint32_t hash = HashPath(*path);
  uint32_t* slot = PathSlot(t, *path, hash);
  if (*slot) return static_cast<uint16_t>(*slot);
  if (count >= 0xFFFF) {
    if (!t.fullReported) ReportError("Maximum number of paths exceeded (65535)!");
    t.fullReported = true;
    return 0;
  }
  if (count == t.capacity && !GrowPathList(t)) {
    ReportError("Out of memory!");
    return 0;
  }
  TypePath* copy = new TypePath;
  if (!copy->CopyFrom(*path)) {
    delete copy;
    return 0;
  }
  t.hashes[count] = hash;
  InternedPaths.paths[count++] = copy;
  *slot = count;
  return static_cast<uint16_t>(count);
}

const char* PathTextById(uint16_t id) { return TypePath::Text(GetPathById(id)); }

uint32_t PathTableCount() { return InternedPaths.count; }

ObjTreeNode* LookupPathFrom(ObjTreeNode* node, const TypePath* path, uint8_t flags) {
  if (!path) return nullptr;
  if (path->IsAbsolute())
    return ObjTreeNode::FindPath(&ObjTreeRoot, path, 1,
                                 static_cast<uint8_t>(flags & ~(kFindUpward | kFindDeep |
                                                                kFindAlwaysNew)));
  return ObjTreeNode::FindPath(node, path, 0, flags);
}

ObjTreeNode* LookupPathById(ObjTreeNode* node, uint16_t id) {
  const TypePath* path = GetPathById(id);
  return path ? LookupPathFrom(node, path, 0) : nullptr;
}

namespace {

// The chain from node up to the root's child, node first, in a buffer kept between calls.
const std::vector<const ObjTreeNode*>& AncestorChain(const ObjTreeNode* node) {
  static std::vector<const ObjTreeNode*>* chain = new std::vector<const ObjTreeNode*>;
  chain->clear();
  for (const ObjTreeNode* n = node; n->parent; n = n->parent) chain->push_back(n);
  return *chain;
}

}  // namespace

uint16_t ObjTreeNode::PathId(const ObjTreeNode* node) {
  static TypePath* canonical = new TypePath;
  canonical->Empty();
  if (!node->parent) {
    canonical->Append(kPathSeparator);
    return InternPath(canonical);
  }
  const std::vector<const ObjTreeNode*>& chain = AncestorChain(node);
  for (size_t i = chain.size(); i-- > 0;) {
    const ObjTreeNode* n = chain[i];
    if (!canonical->Append(kPathSeparator)) return 0;
    bool ok;
    if (n->word && SameNameCount(n) == 1) {
      ok = canonical->Append(n->word);
    } else {
      int32_t at = IndexInParent(n);
      ok = canonical->Append(kPathChildIndex) &&
           canonical->Append(at < 0 ? 0xFFFF : static_cast<uint16_t>(at));
    }
    if (!ok) return 0;
  }
  return InternPath(canonical);
}

namespace {

// PathText's shared buffer.
std::string& PathTextBuffer() {
  static std::string* text = new std::string;
  return *text;
}

// PathText for a path longer than its local room: the length first, then the text.
const char* LongPathText(const ObjTreeNode* node);

}  // namespace

const char* ObjTreeNode::PathText(const ObjTreeNode* node) {
  std::string* text = &PathTextBuffer();
  if (!node->parent) {
    text->assign(1, '/');
    return text->c_str();
  }
  // The steps written from the node's end of a local room back to the root's, in one pass; a
  // path that does not fit is written by LongPathText.
  char room[480];
  char* const end = room + sizeof room;
  char* at = end;
  for (const ObjTreeNode* n = node; n->parent; n = n->parent) {
    char digits[12];
    const char* step = digits;
    size_t length;
    if (n->word) {
      step = WordText(n->word);
      length = strlen(step);
    } else {
      length = FormatDecimal(digits, IndexInParent(n));
    }
    if (static_cast<size_t>(at - room) < length + 1) return LongPathText(node);
    at -= length;
    memcpy(at, step, length);
    *--at = n->word ? '/' : '.';
  }
  text->assign(at, static_cast<size_t>(end - at));
  return text->c_str();
}

namespace {

const char* LongPathText(const ObjTreeNode* node) {
  std::string* text = &PathTextBuffer();
  // The length first, then the steps written from the node's end of the text back to the root's.
  // The texts and lengths of the first words met are kept from the first pass for the second.
  constexpr uint32_t kKept = 16;
  const char* keptText[kKept];
  size_t keptLength[kKept];
  char digits[12];
  size_t total = 0;
  uint32_t depth = 0;
  for (const ObjTreeNode* n = node; n->parent; n = n->parent, depth++) {
    size_t length;
    if (n->word) {
      const char* step = WordText(n->word);
      length = strlen(step);
      if (depth < kKept) {
        keptText[depth] = step;
        keptLength[depth] = length;
      }
    } else {
      length = FormatDecimal(digits, ObjTreeNode::IndexInParent(n));
    }
    total += 1 + length;
  }
  text->resize(total);
  char* end = text->data() + total;
  depth = 0;
  for (const ObjTreeNode* n = node; n->parent; n = n->parent, depth++) {
    const char* step = digits;
    size_t length;
    if (n->word && depth < kKept) {
      step = keptText[depth];
      length = keptLength[depth];
    } else if (n->word) {
      step = WordText(n->word);
      length = strlen(step);
    } else {
      length = FormatDecimal(digits, ObjTreeNode::IndexInParent(n));
    }
    end -= length;
    memcpy(end, step, length);
    *--end = n->word ? '/' : '.';
  }
  return text->c_str();
}

}  // namespace

void ObjTreeNode::PrintValue(const ObjTreeNode* node) {
  switch (node->value_kind) {
    case kValueNumber:
      BuilderPrintf("%g", static_cast<double>(node->value.number));
      break;
    case kValueText:
      BuilderPrintf("\"%s\"", node->value.text ? node->value.text : "");
      break;
    case kValueFile:
      BuilderPrintf("'%s'", node->value.text ? node->value.text : "");
      break;
    case kValuePath:
      if (const char* text = PathTextById(node->value_path_id)) BuilderPutsText(text);
      break;
    default:
      break;
  }
}

// ---- State and lifetime ----

void ResetFrontEndState() {
  FrontEnd.token.Free();
  FrontEnd = FrontEndState{};
  FrontEnd.token = MakeQZToken(kEof);
  FrontEnd.currentNode = &ObjTreeRoot;
}

void EnablePositionPrefixes() { FrontEnd.positionPrefixes = true; }

void ResetTree() {
  ObjTreeNode::Clear(&ObjTreeRoot);
  FreeOrphans();
  ObjTreeNode::Init(&ObjTreeRoot);
  ObjTreeRoot.flags = 0;
  ObjTreeRoot.line = 1;
  FrontEnd.currentNode = &ObjTreeRoot;
  FrontEnd.errorCount = 0;
}

void ResetTreeAndPaths() {
  ResetTree();
  FreePathTable();
}

void BeginParse() {
  if (GlobalLexer) GlobalLexer->AllowFloats(true);
  FrontEnd.errorCount = 0;
  FrontEnd.currentNode = &ObjTreeRoot;
}

// ---- Diagnostics ----

namespace {

const char* SourceName(uint16_t fileId, bool current) {
  if (!GlobalLexer) return "";
  return current ? GlobalLexer->GetSourceName() : GlobalLexer->GetFileNameById(fileId);
}

__attribute__((format(printf, 5, 0))) void Report(bool error, bool current, uint16_t fileId,
                                                  uint32_t line, const char* format,
                                                  va_list args) {
  const char* kind = error ? "error" : "warning";
  if (FrontEnd.positionPrefixes) {
    if (current) line = GlobalLexer ? GlobalLexer->GetLine() : 0;
    BuilderErrorf("%s:%lu:%s: ", SourceName(fileId, current), static_cast<unsigned long>(line),
                  kind);
  } else {
    BuilderPutsErr(error ? "error: " : "warning: ");
  }
  BuilderVErrorf(format, args);
  if (!error && GlobalLexer) GlobalLexer->warningCount++;
  BuilderPutsErr("\n");
  if (error) {
    BuilderSetErr(true);
    FrontEnd.errorCount++;
    if (GlobalLexer) GlobalLexer->CountBuildError();
  }
}

}  // namespace

int ReportErrorV(const char* format, va_list args) {
  // After a line end the lexer already stands on the next line.
  uint32_t line = GlobalLexer ? GlobalLexer->GetLine() : 0;
  if (FrontEnd.token.kind == kEnd && FrontEnd.token.value == 10 && line > 0) line--;
  if (FrontEnd.positionPrefixes) {
    BuilderErrorf("%s:%lu:error: ", SourceName(0, true), static_cast<unsigned long>(line));
  } else {
    BuilderPutsErr("error: ");
  }
  BuilderVErrorf(format, args);
  BuilderPutsErr("\n");
  BuilderSetErr(true);
  FrontEnd.errorCount++;
  if (GlobalLexer) GlobalLexer->CountBuildError();
  return 1;
}

int ReportError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ReportErrorV(format, args);
  va_end(args);
  return 1;
}

int ReportErrorAt(uint16_t fileId, uint32_t line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Report(true, false, fileId, line, format, args);
  va_end(args);
  return 1;
}

int ReportWarning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Report(false, true, 0, 0, format, args);
  va_end(args);
  return 1;
}

int ReportWarningAt(uint16_t fileId, uint32_t line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Report(false, false, fileId, line, format, args);
  va_end(args);
  return 1;
}
