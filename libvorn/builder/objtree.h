// The compiler's object tree: every definition and statement the parser reads becomes an
// ObjTreeNode, and the back end walks, classifies and resolves the same tree. Type paths are
// lists of word ids and step codes, interned once in the path table and passed around as 16-bit
// path ids. Also here: the parser state that the front end's modules share, and the front end's
// error and warning printers. One compile at a time: all of it is process-wide.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdlib>

#include "libvorn/builder/qzlexer.h"
#include "libvorn/builder/words.h"
#include "libvorn/utils/blockpool.h"

struct ObjTreeNode;

// Items of a TypePath below 5 are step codes (they are word ids 1-4 of the word table); any item
// from 5 up is a word id.
constexpr uint16_t kPathSearch = 1;     // "." next word searched upward; a run moves up further
constexpr uint16_t kPathSeparator = 2;  // "/"; a path that starts with it is absolute
constexpr uint16_t kPathDeep = 3;       // ":" next word searched among all descendants
constexpr uint16_t kPathChildIndex = 4; // the next item is a 0-based child index

// FindPath flags: a mode in bits 0-2 and three creation flags.
constexpr uint8_t kFindPlain = 1;
constexpr uint8_t kFindUpward = 2;
constexpr uint8_t kFindDeep = 4;
constexpr uint8_t kFindModeMask = 7;
constexpr uint8_t kFindCreate = 8;          // create a missing step
constexpr uint8_t kFindAlwaysNew = 0x10;    // always create a new child for a word step
constexpr uint8_t kFindLastNew = 0x20;      // create a new child for the path's last item

// Value kinds of nodes (and of parse trees).
constexpr uint8_t kValueNone = 0;
constexpr uint8_t kValueNumber = 1;
constexpr uint8_t kValueText = 2;
constexpr uint8_t kValueFile = 3;
constexpr uint8_t kValuePath = 4;

// Flag word of a node: bits 0-15 the back end's resolved id, 16-17 its resolution state, 18-23
// its node kind; the front end never sets bits 16-23 and clears 16-17 on every value change.
// Bit 25 says the node may have a ".." child (set when one is added, never cleared: a node
// without it has none). Bits 29-31 hold the node's value_kind (only the value setters change them).
constexpr uint32_t kNodeMayHaveParentLink = 0x02000000;
constexpr uint32_t kResolvedIdMask = 0x0000FFFF;
constexpr uint32_t kResolveStateMask = 0x00030000;
constexpr uint32_t kNodeKindMask = 0x00FC0000;
constexpr uint32_t kBackEndFlagMask = 0x00FF0000;
constexpr unsigned kNodeKindShift = 18;
constexpr uint32_t kValueKindMask = 0xE0000000;

// The node kind in bits 18-23 of the flag word, as resolution stores it. The same codes are the
// kinds of id reservations and of the public-symbol lists, the expected kinds of the kind error,
// and select the value type of a constant node. Codes 2, 9, 11, 13 and 16 are never stored in a
// node; they only name expected kinds in the kind error.
enum ObjNodeKind : uint8_t {
  kNodePlain = 0,         // container, statement, or a node marked done; no id
  kNodeText = 1,          // string id of the text
  kNodeTextExpected = 2,
  kNodeObjType = 3,       // obj table id
  kNodeImageType = 4,     // obj table id
  kNodeTurfType = 5,      // obj table id
  kNodeSmallNumber = 6,   // the integer 0-65535 itself
  kNodeNumber = 7,        // path id of the node, through which its float is found again
  kNodeProc = 8,          // proc table id (procs and verbs)
  kNodeInstructionExpected = 9,
  kNodeMobType = 10,      // mob table id
  kNodeListExpected = 11,
  kNodeAreaType = 12,     // obj table id
  kNodeLinkExpected = 13,
  kNodeFile = 14,         // resource index
  kNodeVarId = 15,        // the code generator's temporary nodes
  kNodeMapExpected = 16,
  kNodeVarDefinition = 17,  // var table id
  kNodeReference = 18,    // index of a resolved reference chain
  kNodeDatumType = 19,    // obj table id
  kNodeSavefileType = 20, // 0
  kNodeClientType = 21,   // obj table id
  kNodeListType = 22,     // 0
  kNodeMapPop = 23,       // map population id
};
constexpr unsigned kObjNodeKindCount = 24;

// Longest path and largest child list: both counts are 16-bit.
constexpr uint32_t kMaxPathItems = 65535;
constexpr uint32_t kMaxChildren = 65535;
// Child lists this long and longer keep their children's positions by word (objtree.cpp).
constexpr uint16_t kIndexedChildCount = 32;
// The count behind ObjTreeNode::ShapeGeneration; only objtree.* change it.
extern uint64_t gObjTreeShape;

// A path: word ids and step codes. /obj/item is [2, obj, 2, item]; obj/item is [obj, 2, item];
// .proc is [1, proc]; the third child of the root is [2, 4, 2]. Owns its items.
struct TypePath {
  static constexpr uint16_t kInlineItems = 4;
  uint16_t* items = nullptr;   // inlineItems, a malloc'ed array, or none
  uint16_t capacity = 0;
  uint16_t count = 0;
  uint16_t inlineItems[kInlineItems] = {};   // a short path's own room: no allocation

  TypePath() = default;
  ~TypePath() { Free(); }
  TypePath(const TypePath&) = delete;
  TypePath& operator=(const TypePath&) = delete;

  // Appends one item, the room doubling from the inline 4. False (with "Maximum path length exceeded!"
  // through ReportError, or "Out of memory!") when the path is full; the path is unchanged.
  bool Append(uint16_t item) {
    if (!items) {  // a path without items has count 0: its own room takes the first
      items = inlineItems;
      capacity = kInlineItems;
    }
    if (count < capacity) {
      items[count++] = item;
      return true;
    }
    return AppendGrowing(item);
  }
  // Append when the room is used up (or none is set yet).
  bool AppendGrowing(uint16_t item);
  // The item at index, or 0 past the end.
  uint16_t At(uint32_t index) const { return index < count ? items[index] : 0; }
  void Empty() { count = 0; }
  void Free() {
    if (items && items != inlineItems) free(items);
    items = nullptr;
    capacity = 0;
    count = 0;
  }
  // Room for `room` items (the items kept); false when memory is short.
  bool Grow(uint32_t room);
  // Replaces the items by a copy of other's; false (path unchanged) when memory is short.
  bool CopyFrom(const TypePath& other);
  // Takes other's items; other is left empty.
  void TakeFrom(TypePath& other) {
    if (&other == this) return;
    Free();
    if (other.items == other.inlineItems) {
      for (uint16_t i = 0; i < kInlineItems; i++) inlineItems[i] = other.inlineItems[i];
      items = inlineItems;
    } else {
      items = other.items;
    }
    capacity = other.capacity;
    count = other.count;
    other.items = nullptr;
    other.capacity = 0;
    other.count = 0;
  }
  bool Equals(const TypePath& other) const {
    if (count != other.count) return false;
    for (uint32_t i = 0; i < count; i++)
      if (items[i] != other.items[i]) return false;
    return true;
  }
  bool IsAbsolute() const { return count > 0 && items[0] == kPathSeparator; }

  // The path as text in a shared buffer that the next call overwrites; null for a null path.
  // 2 is "/", 1 ".", a child index its decimal number, a word its text; a word that directly
  // follows another word (":" counts as one) gets a "/" in between.
  static const char* Text(const TypePath* path);
};

// Nodes and their child arrays come from one pool (libvorn/utils/blockpool.h): class 0 holds
// nodes, classes 1-4 arrays of 2, 4, 8 and 16 children.
struct ObjTreeBlocksTag;
using ObjTreeBlocks = SharedBlockPool<ObjTreeBlocksTag, 5>;

// One node of the object tree. Nodes are made with new (the constructor runs Init) and deleted
// with delete, which deletes the subtree. A node owns its children and their array, and its
// text when value_kind is 2 or 3. Children stay in the order they were added; several may bear
// the same word.
struct ObjTreeNode {
  uint16_t word;           // word id of the name; 0 for a nameless node
  uint16_t child_count;    // number of children (kept by the tree's own code)
  union {
    uint32_t flags;        // see kResolvedIdMask and its kin
    struct {
      uint32_t : 29;
      uint32_t value_kind : 3;  // kValueNone .. kValuePath, bits 29-31 of flags (kValueKindMask)
    };
  };
  union {
    union {
      float number;        // kValueNumber
      char* text;          // kValueText, kValueFile: owned, malloc'ed
    } value;
    uint16_t value_path_id;  // kValuePath: the path id
  };
  ObjTreeNode* parent;     // null for the root and for a node not yet added
  // The children (read them through Child(i) or ChildItems()): none when child_count is 0, the
  // only child itself when it is 1, else an array with room for child_count rounded up to a
  // power of two (the long ones, of more than 16, with a header before it: objtree.cpp).
  union {
    ObjTreeNode* one;
    ObjTreeNode** items;
  } child_slot;
  uint16_t file_id;        // 0xFFFF for the built-in definitions
  uint16_t position;       // index in the parent's child list (lists only grow at the end)
  uint32_t line;           // 0 for the built-in definitions

  ObjTreeNode();
  ~ObjTreeNode();
  ObjTreeNode(const ObjTreeNode&) = delete;
  // Nodes come from the tree's pool.
  static void* operator new(size_t size) {
    if (size != sizeof(ObjTreeNode)) return ::operator new(size);
    void* node = ObjTreeBlocks::Take(0, sizeof(ObjTreeNode));
    if (!node) throw std::bad_alloc();
    return node;
  }
  static void operator delete(void* node, size_t size) {
    if (size == sizeof(ObjTreeNode)) ObjTreeBlocks::Give(0, node);
    else ::operator delete(node);
  }
  ObjTreeNode& operator=(const ObjTreeNode&) = delete;

private:
  // A node with that word at that source position, else as the plain constructor makes it.
  ObjTreeNode(uint16_t word_, uint16_t fileId, uint32_t line_)
      : word(word_), child_count(0), flags(0), value{.text = nullptr}, parent(nullptr), child_slot{nullptr},
        file_id(fileId), position(0), line(line_) {}

public:
  // ---- Building ----
  // Makes a fresh node empty: no word, value, parent or children, flag bits 16-23 clear, stamped
  // with the current source position (the fixed one when set, else the lexer's, else 0 and 0).
  // Frees nothing: use it on new nodes only.
  static void Init(ObjTreeNode* node);
  // Appends child (which has no parent) and sets its parent. False when the list is full
  // ("Maximum number of child nodes exceeded!") or cannot grow ("Out of memory!"), both through
  // ReportError: the child then stays parentless on the tree's orphan list, which ResetTree
  // frees, so the caller's pointer stays valid and must not be deleted.
  static bool AddChild(ObjTreeNode* node, ObjTreeNode* child);
  // A new nameless child at the current source position; null when AddChild refused it.
  static ObjTreeNode* AddNewChild(ObjTreeNode* node, uint16_t word = 0);
  // AddNewChild at the given source position, whatever the current one is. A child that goes
  // into room the list already has is added here; every other one by AddNewChildElsewhere.
  [[gnu::always_inline]] static ObjTreeNode* AddNewChildAt(ObjTreeNode* node, uint16_t word, uint16_t fileId,
                                                            uint32_t line) {
    const uint32_t count = node->child_count;
    // The first child, the second (the list's first array, of room 2), or one into an array
    // that is not full (a count that is not a power of two) and not yet long enough for the
    // word index.
    if (word == qzw::kDotDot ||
        !(count <= 1 || ((count & (count - 1)) != 0 && count + 1 < kIndexedChildCount)))
      return AddNewChildElsewhere(node, word, fileId, line);
    ObjTreeNode* child = new ObjTreeNode(word, fileId, line);
    if (count == 0) {
      node->child_slot.one = child;
    } else {
      ObjTreeNode** items = node->child_slot.items;
      if (count == 1) {
        items = static_cast<ObjTreeNode**>(ObjTreeBlocks::Take(1, 2 * sizeof(ObjTreeNode*)));
        if (!items) return RefuseNewChild(child);
        items[0] = node->child_slot.one;
        node->child_slot.items = items;
      }
      items[count] = child;
    }
    child->parent = node;
    child->position = static_cast<uint16_t>(count);
    node->child_count = static_cast<uint16_t>(count + 1);
    gObjTreeShape++;
    return child;
  }
  static ObjTreeNode* AddNewChildElsewhere(ObjTreeNode* node, uint16_t word, uint16_t fileId, uint32_t line);
  // A new child refused for want of memory: kept on the orphan list, reported; answers null.
  static ObjTreeNode* RefuseNewChild(ObjTreeNode* child);
  // Counts every change of any node's child list (a child added, a subtree cleared) and of any
  // path value (set, replaced or removed), so that indexes built over the tree can tell when
  // they are stale.
  static uint64_t ShapeGeneration() { return gObjTreeShape; }
  // Frees an owned text, sets value_kind 0 and deletes every child (last first) with its subtree.
  // word, flags, parent and position stay.
  static void Clear(ObjTreeNode* node);
  static void Release(ObjTreeNode* node) { Clear(node); }
  // Value setters: an owned text is freed first and the resolution state cleared, so the back
  // end resolves the node again. SetText copies the text; AdoptText takes a malloc'ed one.
  static void SetNumber(ObjTreeNode* node, float number);
  static void SetText(ObjTreeNode* node, uint8_t kind, const char* text);
  static void AdoptText(ObjTreeNode* node, uint8_t kind, char* text);
  static void SetPathValue(ObjTreeNode* node, uint16_t pathId);
  static void RemoveValue(ObjTreeNode* node);
  static void ResetResolveState(uint32_t* flags) { *flags &= ~kResolveStateMask; }
  static void ResetResolveState(ObjTreeNode* node) { node->flags &= ~kResolveStateMask; }
  // Sets line and file id of the node and of every descendant.
  static void SetSourceTree(ObjTreeNode* node, uint32_t line, uint16_t fileId);

  // ---- Queries (none changes the tree) ----
  static bool IsEmpty(const ObjTreeNode* node) {
    return node->word == 0 && node->value_kind == kValueNone && node->ChildCount() == 0;
  }
  uint16_t ChildCount() const { return child_count; }
  // The children as ChildCount() items in order; valid until the next child is added or the
  // node is cleared.
  ObjTreeNode* const* ChildItems() const { return child_count > 1 ? child_slot.items : &child_slot.one; }
  ObjTreeNode* Child(uint32_t i) const {
    if (i >= child_count) return nullptr;
    return child_count > 1 ? child_slot.items[i] : child_slot.one;
  }
  // Position in the parent's list; -1 for null, no parent, or not found.
  static int32_t IndexInParent(const ObjTreeNode* node) {
    const ObjTreeNode* p = node ? node->parent : nullptr;
    if (p && p->Child(node->position) == node) return node->position;
    return SearchInParent(node);
  }
  // IndexInParent by a scan of the parent's list.
  static int32_t SearchInParent(const ObjTreeNode* node);
  // Children of the parent with the node's word, the node included; 0 without parent or list.
  static int32_t SameNameCount(const ObjTreeNode* node);
  // The node itself or its nearest ancestor with that word; null when none.
  static ObjTreeNode* FindAncestorById(ObjTreeNode* node, uint16_t word);
  // The child with that word nearest the end of the list; null for null, no list or no match.
  static ObjTreeNode* FindChildById(ObjTreeNode* node, uint16_t word) {
    if (!node) return nullptr;
    ObjTreeNode* const* items = node->ChildItems();
    for (uint32_t i = node->child_count; i-- > 0;)
      if (items[i]->word == word) return items[i];
    return nullptr;
  }
  // The position of the first child in list order that bears word and that accept takes; -1
  // when none does. A long list answers from its word index, visiting only that word's children.
  static int32_t FirstChildWith(const ObjTreeNode* node, uint16_t word, bool (*accept)(const ObjTreeNode*));
  // other lies in the subtree below node (node itself excluded).
  static bool Contains(const ObjTreeNode* node, const ObjTreeNode* other);
  // A named node itself; else down through value-less single children to the first child that
  // has a word or a value.
  static ObjTreeNode* SkipEmptyChain(ObjTreeNode* node);

  // ---- Paths ----
  // The id of the node's canonical path: [2, w] per uniquely named node, [2, 4, index] per
  // nameless or same-named node, [2] for the root. Valid while the tree keeps its shape above
  // the node. 0 when the path table is full.
  static uint16_t PathId(const ObjTreeNode* node);
  // "/" for the root, else "/word" per named and ".index" per nameless node from the root down
  // (/obj/item.2/var), in a shared buffer that the next call overwrites.
  static const char* PathText(const ObjTreeNode* node);
  // Resolves path from item index on, starting at node, with backtracking over same-named
  // children; flags are kFind*. Null when it does not resolve (nodes created on the way stay).
  static ObjTreeNode* FindPath(ObjTreeNode* node, const TypePath* path, uint32_t index,
                               uint8_t flags) {
    // A lone word step that always makes a new child (as the parser adds definitions) searches
    // nothing.
    if (node && path && index + 1 == path->count && path->items[index] >= 5 &&
        (flags & (kFindAlwaysNew | kFindLastNew)))
      return AddNewChild(node, path->items[index]);
    return SearchPath(node, path, index, flags);
  }
  // FindPath for every other case.
  static ObjTreeNode* SearchPath(ObjTreeNode* node, const TypePath* path, uint32_t index,
                                 uint8_t flags);
  // For a path-valued node: the node its path names, absolute from the root, relative searched
  // upward from the node itself. Null otherwise.
  static ObjTreeNode* ResolveValuePath(ObjTreeNode* node);
  // For a path-valued node (also through a nameless single-child chain): the target, absolute
  // from the root, relative from the node's parent. Null otherwise.
  static ObjTreeNode* ValueTarget(ObjTreeNode* node);
  // The type named by the last ".." child's path value; without a ".." child the tree parent.
  // Only a node marked kNodeMayHaveParentLink has its children searched.
  static ObjTreeNode* GetParentType(ObjTreeNode* node);

  // ---- Output ----
  // The value through BuilderPrintf/BuilderPutsText: a number "%g", a text in double quotes, a
  // file name in apostrophes, a path as its text; nothing for no value or an unknown path id.
  static void PrintValue(const ObjTreeNode* node);

  // ---- Back end ----
  // The constant Value the node stands for once resolved (a type, proc or constant), else null.
  static struct Value ConstantValue(ObjTreeNode* node);
};

static_assert(sizeof(ObjTreeNode) == 40, "a node is five words");

// A map of answers that hold for one shape of the tree (see ObjTreeNode::ShapeGeneration):
// Current() empties it first when the shape changed since it was last asked for.
template <typename Map>
struct ShapeKeptMap {
  uint64_t shape = ~uint64_t{0};
  Map map;
  Map& Current() {
    if (shape != ObjTreeNode::ShapeGeneration()) {
      map.clear();
      shape = ObjTreeNode::ShapeGeneration();
    }
    return map;
  }
};

// The root: nameless, without value, path [2], text "/". Its subtree is deleted at exit.
extern ObjTreeNode ObjTreeRoot;

// Parser state shared by the front end's modules (one parse at a time). At start the token is
// the end of input, the root is the current node and everything else is zero or off;
// ResetFrontEndState returns it there.
struct FrontEndState {
  QZToken token;                  // the parser's current token
  ObjTreeNode* currentNode;       // where definitions are added; the root when a parse begins
  bool fixedPosition;             // new nodes take fixedFileId/fixedLine instead of the lexer's
  uint16_t fixedFileId;
  uint32_t fixedLine;
  int32_t errorCount;             // errors reported since the last reset
  bool positionPrefixes;          // messages carry "file:line:"; set once the project's source begins
  bool declarationsOnly;          // no simplification and no proc-body statement nodes
  bool insideProc;                // a proc body is being parsed
  int32_t definitionHeadDepth;    // above 0 while a definition outside a body, or a proc head, is applied
  int32_t applyDepth;             // nesting of ApplyDefinitionTree
};
extern FrontEndState FrontEnd;
extern QZLexer* GlobalLexer;

// Every field zero (all in one go) but the source position, which is Init's.
// Where a node made now comes from: the fixed position when one is set, else the lexer's place;
// 0 and 0 without a lexer.
inline void CurrentSourcePosition(uint16_t* fileId, uint32_t* line) {
  if (FrontEnd.fixedPosition) {
    *fileId = FrontEnd.fixedFileId;
    *line = FrontEnd.fixedLine;
  } else if (GlobalLexer) {
    *fileId = GlobalLexer->GetFileId();
    *line = GlobalLexer->GetLine();
  } else {
    *fileId = 0;
    *line = 0;
  }
}

inline ObjTreeNode::ObjTreeNode()
    : word(0), child_count(0), flags(0), value{.text = nullptr}, parent(nullptr), child_slot{nullptr}, file_id(0), position(0), line(0) {
  CurrentSourcePosition(&file_id, &line);
}

inline void ObjTreeNode::Init(ObjTreeNode* node) {
  node->word = 0;
  node->value.text = nullptr;
  node->flags &= ~(kBackEndFlagMask | kValueKindMask);
  node->child_count = 0;
  node->parent = nullptr;
  node->child_slot.items = nullptr;
  CurrentSourcePosition(&node->file_id, &node->line);
}

// For tests and a new compiler: frees the token's owned text and returns the state to its start.
void ResetFrontEndState();
// Turns position prefixes on; they stay on (ResetFrontEndState turns them off).
void EnablePositionPrefixes();
// Turns the fixed source position on at that place, or off.
inline void SetFixedSourcePosition(uint16_t fileId, uint32_t line) {
  FrontEnd.fixedPosition = true;
  FrontEnd.fixedFileId = fileId;
  FrontEnd.fixedLine = line;
}
inline void ClearFixedSourcePosition() { FrontEnd.fixedPosition = false; }

// ---- Tree lifetime ----
// Clears the root, stamps it with the current file id and line 1, frees the orphan list, makes
// the root the current node and zeroes the error count.
void ResetTree();
// ResetTree, then forgets every interned path: the next one gets id 1 again.
void ResetTreeAndPaths();
// Number mode with fractions on for the parse that follows; error count 0; the root current.
void BeginParse();

// ---- Free queries ----
// The counter-th (0-based) descendant of node with word: children first, then each child's
// subtree in turn. The counter is decreased for every match passed over.
ObjTreeNode* FindNthDescendant(ObjTreeNode* node, uint16_t word, int32_t* counter);
// False for 0, 175-182 (".call" to "goto") and 192-371 (built-in proc and statement words).
bool WordIsUserName(uint16_t word);
// False for 0, 175-182 and 362-371 ("if" to "set").
bool WordIsNotStatement(uint16_t word);

// ---- Path table ----
// The id (1-based) of an equal path, interning a copy when new. 0 for a null path, and when
// the table already holds 65535 paths (reported once).
uint16_t InternPath(const TypePath* path);
// The interned paths in the order of their ids (paths[id - 1]); InternPath and ResetTreeAndPaths
// keep it, nothing else may change it.
struct InternedPathList {
  TypePath** paths;
  uint32_t count;
};
extern InternedPathList InternedPaths;
// The interned path of an id; null for 0 or an id past the table.
inline const TypePath* GetPathById(uint16_t id) {
  return id != 0 && id <= InternedPaths.count ? InternedPaths.paths[id - 1] : nullptr;
}
// TypePath::Text of the id's path (null when out of range).
const char* PathTextById(uint16_t id);
// Number of interned paths.
uint32_t PathTableCount();
// How often the path table was emptied: an id remembered while the count stays the same still
// names the same path.
extern uint32_t gPathTableResets;
// Null for a null path. An absolute path is resolved from the root from item 1 with flags
// without kFindUpward, kFindDeep and kFindAlwaysNew; any other from node from item 0.
ObjTreeNode* LookupPathFrom(ObjTreeNode* node, const TypePath* path, uint8_t flags);
// LookupPathFrom of an interned path with flags 0; null for an unknown id.
ObjTreeNode* LookupPathById(ObjTreeNode* node, uint16_t id);
// The first child of node with that word, created when missing.
ObjTreeNode* EnsureChild(ObjTreeNode* node, uint16_t word);


// ---- Diagnostics ----
// "%s:%lu:error: " with the current file and line (one line back when the current token is a
// line end, since the lexer has passed it), or "error: " before the project's source begins;
// then the message and "\n" through the builder's error output; sets the builder's error flag
// and counts the error. Every printer answers 1, which parsers pass up to stop.
int ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
int ReportErrorV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
// The same at a given file and line, without the line-end correction.
int ReportErrorAt(uint16_t fileId, uint32_t line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// "%s:%lu:warning: " or "warning: ", the message, "\n"; adds one to the lexer's warning count.
// Neither sets the error flag nor counts as an error.
int ReportWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
int ReportWarningAt(uint16_t fileId, uint32_t line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
