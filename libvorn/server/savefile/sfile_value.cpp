/*
 * Turns values into tagged bytes in a savefile's node buffer and back. StoreSavefileValue and
 * LoadSavefileValue pick the node and open its buffer, then hand over to WriteSavefileValue and
 * DecodeSavefileValue, which go by the value's type or the tag byte and are called again for list
 * items and appearance fields. Objects get child nodes, filled by their Write proc and read by
 * their Read proc, and those procs may store and load further values. A value scope shared by the
 * nested calls on one savefile remembers objects, lists, resources and appearances with their
 * places, so that a value met twice becomes a reference and cycles end.
 */
#include "libvorn/server/savefile/sfile_value.h"

#include "libvorn/server/icons/iconcache.h"
#include "libvorn/server/icons/iconops.h"

#include <string.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "libvorn/builder/predef.h"
#include "libvorn/builder/value.h"
#include "libvorn/server/builtins/atomiter.h"
#include "libvorn/server/builtins/builtins_services.h"
#include "libvorn/server/world/valuetree.h"
#include "libvorn/server/interp/interp_services.h"
#include "libvorn/server/savefile/filenode.h"
#include "libvorn/server/savefile/sfile_format.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/appearance.h"
#include "libvorn/server/world/creation.h"
#include "libvorn/server/world/lists.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/server/world/typepaths.h"
#include "libvorn/server/world/typequeries.h"
#include "libvorn/server/world/values.h"
#include "libvorn/server/world/worldcontext.h"
#include "libvorn/server/world/wtables.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/rscid.h"
#include "libvorn/utils/worldrsc.h"
#include "libvorn/utils/debugio.h"

// One value written or decoded in the scope: objects by their own node (position 0), lists,
// resources and appearances by the node and position of their tag (inline).
struct SavedValueEntry {
  Value value;   // one reference
  uint32_t node;
  uint32_t position;
  bool isInline;
};

// Lives from the first level opened on a savefile to the end of the last one; depth counts the
// open levels. BeginValueScope lets a caller hold one scope across several values, while
// ScopeLevel opens a level for a single one.
struct SavefileValueScope {
  uint32_t depth = 0;
  std::vector<SavedValueEntry> registered;   // oldest first
  // Membership of the registered values; each node's value is the number of its newest entry.
  ValueTreeNode* tree = nullptr;
  // The entries by (node, position, inline), for decoding.
  std::map<std::tuple<uint32_t, uint32_t, bool>, size_t> byPlace;
  // In the order of decoding: the number in a kTagIndex value is an index into this, counted from
  // 0.
  std::vector<Value> loaded;                 // one reference each
  // The lists being written at the moment, nested ones included. Above 0, a new object is put in
  // pending and its node is filled later.
  uint32_t deferred = 0;
  std::vector<std::pair<Value, uint32_t>> pending;   // objects (one reference) and their node ids
};

// The scope is taken off the savefile before a reference is released, so that whatever a release
// sets off finds no half-emptied scope. The three containers hold references of their own, so a
// value that is in both registered and loaded is released twice.
void DropValueScope(Savefile* sf) {
  SavefileValueScope* scope = sf ? sf->scope : nullptr;
  if (!scope) return;
  sf->scope = nullptr;
  ValueTreeFree(&scope->tree);
  for (auto it = scope->registered.rbegin(); it != scope->registered.rend(); ++it) DecRefCount(it->value);
  for (auto it = scope->loaded.rbegin(); it != scope->loaded.rend(); ++it) DecRefCount(*it);
  for (auto& p : scope->pending) DecRefCount(p.first);
  delete scope;
}

// The visitor gets the address of the held value, not a copy. A value that is in two of the
// containers is visited once for each reference.
void VisitValueScope(Savefile* sf) {
  if (!sf || !sf->scope || !CurrentValueVisitor) return;
  for (SavedValueEntry& e : sf->scope->registered) CurrentValueVisitor(&e.value);
  for (Value& v : sf->scope->loaded) CurrentValueVisitor(&v);
  for (auto& p : sf->scope->pending) CurrentValueVisitor(&p.first);
}

// Needs a matching EndValueScope. While the level is open, values stored one after another share
// the scope, so a list stored a second time is written as a reference.
void BeginValueScope(uint32_t id) {
  Savefile* sf = SelectSavefile(id);
  if (!sf) return;
  if (!sf->scope) sf->scope = new SavefileValueScope;
  sf->scope->depth++;
}

// Looked up by id, so a savefile that has gone in the meantime is passed over. The scope goes with
// its last level: after two begins the first end leaves it in place.
void EndValueScope(uint32_t id) {
  Savefile* sf = GetSavefile(id);
  if (!sf || !sf->scope) return;
  if (sf->scope->depth > 0) sf->scope->depth--;
  if (sf->scope->depth == 0) DropValueScope(sf);
}

namespace {

// The nesting depth across nested values being written or decoded.
uint32_t valueDepth = 0;

// The count is one for all savefiles, so a Write proc that stores into another savefile still uses
// up the same limit.
struct DepthGuard {
  DepthGuard() { ++valueDepth; }
  ~DepthGuard() { --valueDepth; }
};

// One level of value scope for a write or a decode.
class ScopeLevel {
public:
  // Keeps the id and not the pointer: procs may run before the destructor, and EndValueScope then
  // looks the savefile up afresh.
  explicit ScopeLevel(Savefile* sf) : id_(sf->id) {
    if (!sf->scope) sf->scope = new SavefileValueScope;
    sf->scope->depth++;
  }
  ~ScopeLevel() { EndValueScope(id_); }
  ScopeLevel(const ScopeLevel&) = delete;
  ScopeLevel& operator=(const ScopeLevel&) = delete;

private:
  uint32_t id_;
};

// The bytes must not lie in the buffer itself, since the insert may move it.
void Append(Savefile* sf, const void* bytes, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  sf->buffer.insert(sf->buffer.end(), p, p + n);
  sf->bufferMode |= kBufferDirty;
}

void AppendByte(Savefile* sf, uint8_t b) { Append(sf, &b, 1); }

// Low byte first on any machine: 0x1234 goes out as 34 12. ReadBufferText and ReadCacheItem put
// the two bytes together the same way.
void AppendU16(Savefile* sf, uint16_t v) {
  uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  Append(sf, b, 2);
}

void AppendU32(Savefile* sf, uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
  Append(sf, b, 4);
}

// A read position past the end counts as nothing left; the bare subtraction would wrap round to a
// huge size.
size_t Left(Savefile* sf) { return sf->readPos < sf->buffer.size() ? sf->buffer.size() - sf->readPos : 0; }

// All or nothing: with too few bytes left, neither out nor the read position changes.
bool Take(Savefile* sf, void* out, size_t n) {
  if (Left(sf) < n) return false;
  memcpy(out, sf->buffer.data() + sf->readPos, n);
  sf->readPos += static_cast<uint32_t>(n);
  return true;
}

uint32_t FileVersion(Savefile* sf) { return sf->data ? sf->data->version : kSavefileVersion; }

}  // namespace

void WriteBufferText(Savefile* sf, const char* text) {
  // Files up to version 221 have one more byte before the length. The text abc is 03 00 61 62 63
  // in newer files and 00 03 00 61 62 63 in those.
  if (FileVersion(sf) <= 221) AppendByte(sf, 0);
  // The length field holds 16 bits: a longer text is cut to what it can say, so that the
  // values after it still read.
  size_t n = text ? strlen(text) : 0;
  if (n > 0xFFFF) n = 0xFFFF;
  AppendU16(sf, static_cast<uint16_t>(n));
  Append(sf, text, n);
}

// The id comes with one reference, which the caller must release with DecStringRef or hand on in a
// value. 0xFFFF means that the bytes ran out or the string could not be added.
uint32_t ReadBufferText(Savefile* sf) {
  if (FileVersion(sf) <= 221) {
    uint8_t skip;
    if (!Take(sf, &skip, 1)) return 0xFFFF;
  }
  uint8_t len[2];
  if (!Take(sf, len, 2)) return 0xFFFF;
  size_t n = len[0] | len[1] << 8;
  if (Left(sf) < n) return 0xFFFF;
  std::string text(reinterpret_cast<const char*>(sf->buffer.data() + sf->readPos), n);
  sf->readPos += static_cast<uint32_t>(n);
  // The string ends at the first NUL in the bytes, but the read position has moved past the full
  // length, so the next value is still found.
  uint32_t id = AddString(text.c_str());
  if (id != 0xFFFF) IncStringRef(id);
  return id;
}

namespace {

// The four bytes must be in the buffer already. The place is an offset and not a pointer, since
// appending may move the buffer.
void PatchU32(Savefile* sf, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) sf->buffer[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

bool TakeU32(Savefile* sf, uint32_t* v) {
  uint8_t b[4];
  if (!Take(sf, b, 4)) return false;
  *v = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  return true;
}

std::string NodeName(FileNode* n) {
  const char* t = n && n->name != 0xFFFF ? GetStringText(n->name) : nullptr;
  return t ? t : "";
}

// The names from below the ancestor down to the node, joined with "/".
std::string NamesBelow(FileNode* ancestor, FileNode* node) {
  // Collected upwards and joined in reverse: for /a/b/c below a the walk finds c, then b, and the
  // result is b/c. The ancestor's own name is left out, and a node that is its own ancestor gives
  // an empty text.
  std::vector<FileNode*> chain;
  for (FileNode* n = node; n && n != ancestor; n = n->parent) chain.push_back(n);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!out.empty()) out += '/';
    out += NodeName(*it);
  }
  return out;
}

std::string AbsolutePath(Savefile* sf, FileNode* node) {
  std::vector<char> path;
  AppendNodePath(sf->data, node, &path);
  return std::string(path.begin(), path.end());
}

// The path from the current node to the node, as a text.
void WriteRelativePath(Savefile* sf, FileNode* target) {
  // From /a/b to /a/c/d the common node is a: one step up gives "..", the names below it give
  // "c/d", and the text is "../c/d". From a current node below the top, a child is just its name,
  // with no steps up. When the two share nothing but the top node, or there is no current node,
  // the absolute path is written.
  FileNode* c = sf->current;
  std::string text;
  FileNode* a = c ? CommonAncestor(c, target) : nullptr;
  if (target == c) text = c->parent ? "" : "/";
  else if (!target->parent || !a || !a->parent) text = AbsolutePath(sf, target);
  else {
    for (FileNode* n = c; n && n != a; n = n->parent) text += text.empty() ? ".." : "/..";
    std::string below = NamesBelow(a, target);
    if (!below.empty()) text += (text.empty() ? "" : "/") + below;
  }
  WriteBufferText(sf, text.c_str());
}

void WriteObjectReference(Savefile* sf, const SavedValueEntry& e) {
  FileNode* node = FindNodeById(sf->data, e.node);
  if (!node) {
    // The node may have been removed since it was registered. The null tag takes the place of the
    // value, so that the values after it still read.
    AppendByte(sf, kTagNull);
    return;
  }
  AppendByte(sf, e.isInline ? kTagInlineRef : kTagObjectPath);
  WriteRelativePath(sf, node);
  // An object has a node to itself, so its path is enough; an inline value also needs the position
  // of its tag within the node.
  if (e.isInline) AppendU32(sf, e.position);
}

// The entry of a registered value, none when it is new.
const SavedValueEntry* FindRegistered(SavefileValueScope* scope, Value value) {
  // The tree settles whether the value is known at all. Only then are the entries scanned, newest
  // first, so that the latest place wins when a value was registered twice.
  if (!scope->tree || !ValueTreeFind(scope->tree, value)) return nullptr;
  for (auto it = scope->registered.rbegin(); it != scope->registered.rend(); ++it)
    if (it->value.type == value.type && it->value.data == value.data) return &*it;
  return nullptr;
}

void AddEntry(SavefileValueScope* scope, Value value, uint32_t node, uint32_t position, bool isInline) {
  // The scope compares by type and data, so it has to keep the value alive: a freed one could have
  // its number taken by another value, which would then be written as a reference to the wrong
  // place.
  IncRefCount(value);
  scope->registered.push_back({value, node, position, isInline});
  if (ValueTreeNode* t = ValueTreeFindOrAdd(&scope->tree, value)) t->value = kNullValue;
  // An index and not a pointer, since registered may move as it grows. Entries stay in until the
  // scope is dropped, so the index remains right. A second entry at the same place takes over from
  // the first.
  scope->byPlace[{node, position, isInline}] = scope->registered.size() - 1;
}

// A value met before in the scope is written as a reference to it (false); a new one is
// registered where it is about to be written (true).
bool RegisterSavedValue(Savefile* sf, Value value, bool isInline) {
  SavefileValueScope* scope = sf->scope;
  if (const SavedValueEntry* e = FindRegistered(scope, value)) {
    WriteObjectReference(sf, *e);
    return false;
  }
  // With no node there is no place that a later reference could name, so the value is written in
  // full whenever it comes up.
  if (!sf->current) return true;
  // Has to happen before the tag is appended: the size of the buffer at this moment is the
  // position of the tag, and that is the position a decode has to start from.
  AddEntry(scope, value, sf->current->id, static_cast<uint32_t>(sf->buffer.size()), isInline);
  return true;
}

bool IsNullLike(Value v);

// ---- Objects ----

bool IsObjectCode(uint8_t code) {
  return code == kValTurf || code == kValObj || code == kValMob || code == kValArea || code == kValImage ||
         code == kValDatum;
}

// The object written into its node: its type (and a turf's cell), then what its Write proc
// stores there.
void WriteObjectNode(Savefile* sf, Value object, uint32_t nodeId) {
  // Ids are kept because the Write proc may close the savefile or remove the node. Both are looked
  // up again before the flags are touched.
  uint32_t id = sf->id;
  FileNode* node = FindNodeById(sf->data, nodeId);
  if (!node) return;
  {
    SavefileDirGuard guard(id, false);
    sf->current = node;
    node->flags |= kNodeWriting;
    Value type = ReadBuiltinVar(object, kPredefType);
    // Stored apart from the object's own data and before the Write proc runs; ReadObjectAtPath
    // loads it to know what to create.
    StoreSavefileValue(id, type, AddString("type"));
    int x, y, z;
    if (object.type == kValTurf && TurfCoords(object, &x, &y, &z)) {
      // Cells count from 0 here and are stored from 1: the cell (0, 4, 0) becomes x 1, y 5, z 1,
      // and ReadObjectAtPath takes the 1 off again.
      StoreSavefileValue(id, MakeFloatValue(static_cast<float>(x + 1)), AddString("x"));
      StoreSavefileValue(id, MakeFloatValue(static_cast<float>(y + 1)), AddString("y"));
      StoreSavefileValue(id, MakeFloatValue(static_cast<float>(z + 1)), AddString("z"));
    }
    Value arg = MakeValue(id, kValSavefile);
    DecRefCount(CallProcByName(kNullValue, 0x2, kPredefWrite, object, &arg, 1, nullptr, nullptr));
    sf = GetSavefile(id);
    node = sf && sf->data ? FindNodeById(sf->data, nodeId) : nullptr;
    // Also lifts the lock that WriteObjectValue put on the new node.
    if (node) node->flags &= static_cast<uint8_t>(~(kNodeLocked | kNodeWriting));
  }
}

// Objects met while a list was written go into their nodes once the outermost list is done.
void EndDeferredWrites(Savefile* sf) {
  SavefileValueScope* scope = sf->scope;
  // Matches the increment in WriteList. For a list within a list, the inner call takes the count
  // from 2 to 1 and leaves; the outer one reaches 0 and goes on to the pending objects.
  if (scope->deferred > 0) scope->deferred--;
  if (scope->deferred > 0 || scope->pending.empty()) return;
  uint32_t id = sf->id;
  SavefileDirGuard guard(id, false);
  // Looked up afresh for each object, since a Write proc may have closed the savefile. An object
  // may also store lists, and the end of such a list drains this same queue, so the queue is
  // tested again on each round and no iterator is kept.
  while ((sf = GetSavefile(id)) && sf->scope && !sf->scope->pending.empty()) {
    auto [object, node] = sf->scope->pending.back();
    // Taken out before it is written, so that such an inner run cannot write it a second time. The
    // reference held by the queue is released after the write.
    sf->scope->pending.pop_back();
    if (sf->data) WriteObjectNode(sf, object, node);
    DecRefCount(object);
  }
}

// Tag 11 and the object's own node, or a reference to the node it was written to before.
void WriteObjectValue(Savefile* sf, Value object) {
  SavefileValueScope* scope = sf->scope;
  if (FindRegistered(scope, object)) {
    RegisterSavedValue(sf, object, false);
    return;
  }
  FileNode* parent = sf->current;
  FileNode* child = nullptr;
  if (parent) {
    char name[24];
    // Names are a dot and a number, tried upwards from the number of children. With the children
    // .1 and .2 the count of 2 gives .2, which is taken, so the object goes into .3.
    for (unsigned long n = parent->children.count; !child; n++) {
      snprintf(name, sizeof name, ".%lu", n);
      uint32_t nameId = AddString(name);
      if (nameId == 0xFFFF) break;
      if (FindChildNode(sf->data, parent, nameId)) continue;
      child = CreateFileNode(sf->data, parent, nameId);
      if (!child) break;
    }
  }
  if (!child) {
    AppendByte(sf, kTagNull);
    return;
  }
  // The lock stays until WriteObjectNode is done with the node, which for a pending object is
  // after the end of the outermost list.
  child->flags |= kNodeLocked;
  // Registered before its contents are written: when A holds B and B holds A, the second meeting
  // with A finds the entry and writes a path to its node, where it would otherwise go round
  // without end.
  AddEntry(scope, object, child->id, 0, false);
  // The tag and path go to the current node's buffer before WriteObjectNode turns to the child.
  AppendByte(sf, kTagObjectPath);
  WriteRelativePath(sf, child);
  if (scope->deferred > 0) {
    // The queue needs a reference of its own, since the list may let go of the object before its
    // turn comes.
    IncRefCount(object);
    scope->pending.push_back({object, child->id});
    return;
  }
  WriteObjectNode(sf, object, child->id);
}

// The items in runs: plain keys, and keys followed by their associated values.
void WriteList(Savefile* sf, Value list) {
  // A header is a 32-bit key count and a byte telling whether another header follows. Runs
  // alternate, the first being plain. Whether a key has a value is looked up after the key is
  // written, so a new header stands between that key and its value, and the key counts in both
  // runs. The list a, b = 1, c gives [2, 1] a b [2, 1] 1 c [1, 0]. An empty list gives [0, 0].
  size_t header = sf->buffer.size();
  AppendU32(sf, 0);
  AppendByte(sf, 1);
  sf->scope->deferred++;
  ValueTreeNode* assoc = list.type == kValList ? GetListValues(list.type, list.data) : nullptr;
  bool runAssociated = false;
  uint32_t count = 0;
  AtomIterState state;
  AtomIterInit(&state, list.type, list.data);
  Value item;
  while (AtomIterNext(&state, &item, 0)) {
    count++;
    // Held through the writes, during which the list may lose the item.
    IncRefCount(item);
    WriteSavefileValue(sf, item);
    // Fetched again, because writing the key may have changed the list's values and left the
    // earlier pointer behind.
    if (list.type == kValList) assoc = GetListValues(list.type, list.data);
    ValueTreeNode* a = assoc ? ValueTreeFind(assoc, item) : nullptr;
    if ((a != nullptr) != runAssociated) {
      PatchU32(sf, header, count);
      header = sf->buffer.size();
      AppendU32(sf, 0);
      AppendByte(sf, 1);
      count = 1;
      runAssociated = a != nullptr;
    }
    if (a) {
      Value v = a->value;
      IncRefCount(v);
      WriteSavefileValue(sf, v);
      DecRefCount(v);
    }
    DecRefCount(item);
  }
  PatchU32(sf, header, count);
  // The last header alone says that nothing follows; earlier ones keep the 1 they were written
  // with.
  sf->buffer[header + 4] = 0;
  EndDeferredWrites(sf);
}

// The registered value of an inline entry at the place, when the node's values are in scope.
Value FindInline(Savefile* sf, FileNode* node, uint32_t position) {
  // The result is borrowed: a caller that hands it on has to take a reference first. The node flag
  // is set by RegisterDecoded and not by AddEntry, so a place recorded by a write does not by
  // itself count as decoded.
  SavefileValueScope* scope = sf->scope;
  if (!scope || !node || !(node->flags & kNodeInScope)) return kNullValue;
  auto it = scope->byPlace.find({node->id, position, true});
  return it == scope->byPlace.end() ? kNullValue : scope->registered[it->second].value;
}

// A decoded value joins the scope: registered at its place and loaded.
void RegisterDecoded(Savefile* sf, Value value, FileNode* node, uint32_t position, bool isInline) {
  SavefileValueScope* scope = sf->scope;
  if (!scope || !node || value.type == kValNull) return;
  node->flags |= kNodeInScope;
  // The entry and loaded take references of their own, and the caller keeps the one it came with.
  // A place that is known already keeps its first value, but the value still gets a number in
  // loaded.
  if (!scope->byPlace.count({node->id, position, isInline})) AddEntry(scope, value, node->id, position, isInline);
  IncRefCount(value);
  scope->loaded.push_back(value);
}

// Tags 5 (plain), 10 (associated) and 13 (runs).
Value ReadList(Savefile* sf, uint8_t tag, uint32_t position, bool doRegister) {
  uint32_t total;
  uint8_t more = 0;
  if (!TakeU32(sf, &total)) return kNullValue;
  // Only kTagList has the byte that announces further headers; the two old tags have a single
  // count, and more stays 0.
  if (tag == kTagList && !Take(sf, &more, 1)) return kNullValue;
  // Every key takes a byte at least.
  if (total > Left(sf)) return kNullValue;
  uint32_t listId = AllocateList(total);
  if (listId == 0xFFFF) return kNullValue;
  Value list = MakeValue(listId, kValList);
  // Registered before its items are decoded, so that an item that refers back to the list finds it
  // and does not decode it again. In loaded the list therefore comes ahead of its items.
  if (doRegister) RegisterDecoded(sf, list, sf->current, position, true);
  bool associated = tag == kTagOldAssocList;
  uint32_t runEnd = total;
  uint32_t k = 0;
  while (k < total) {
    Value key = DecodeSavefileValue(sf);
    ListRecord* l = GetList(listId);
    // Decoding the key may have run procs that shortened or freed the list, so the slot is checked
    // again before it is filled.
    if (!l || k >= l->count) {
      DecRefCount(key);
      break;
    }
    l->items[k] = key;
    bool last = false;
    // The last key of a run is counted again by the next header, so that header adds next - 1
    // keys. In [2, 1] a b [2, 1] 1 c [1, 0] the header after b raises both total and runEnd from 2
    // to 3 and makes b associated, so 1 is read as its value. The header after c adds no key and
    // ends the runs.
    if (more && k + 1 == runEnd) {
      uint32_t next;
      uint8_t nextMore;
      if (!TakeU32(sf, &next) || !Take(sf, &nextMore, 1)) {
        more = 0;
        last = true;
      } else {
        more = nextMore;
        associated = !associated;
        if (next < 1) last = true;
        else if (next - 1 > Left(sf)) {
          DecRefCount(list);
          return kNullValue;
        } else if (next > 1) {
          ResizeList(l, total + next - 1);
          // Fetched again since the resize may have moved the record; the count then shows whether
          // the resize worked.
          l = GetList(listId);
          if (!l || l->count != total + next - 1) {
            DecRefCount(list);
            return kNullValue;
          }
          // The new slots hold valid values while the next keys are decoded, which may look at the
          // list.
          for (uint32_t i = total; i < l->count; i++) l->items[i] = kNullValue;
          total += next - 1;
        }
        runEnd = k + next;
      }
    }
    if (associated) ListSetAssoc(list, key, DecodeSavefileValue(sf));
    k++;
    if (last) break;
  }
  ListRecord* l = GetList(listId);
  // When the loop ended early, the slots from k on were not filled; they are cleared and cut off,
  // so the list has just the keys that were read.
  if (l && k < l->count) {
    for (uint32_t i = k; i < l->count; i++) ClearValue(&l->items[i]);
    ResizeList(l, k);
  }
  return list;
}

// Tag 12: the value decoded at a position of a node.
Value ReadInlineReference(Savefile* sf) {
  uint32_t pathId = ReadBufferText(sf);
  if (pathId == 0xFFFF) return kNullValue;
  uint32_t q = 0;
  TakeU32(sf, &q);
  std::string pathText = GetStringText(pathId) ? GetStringText(pathId) : "";
  SavefilePath path;
  ParseSavefilePath(&path, sf, pathText.c_str(), 0xFFFF);
  FileNode* node = FindNodeByPath(path, sf);
  DecStringRef(pathId);
  if (!node) {
    BugPrintf("Missing path in savefile: %s\n", pathText.c_str());
    return kNullValue;
  }
  // A value decoded earlier in the scope is shared, so that two references to one list give the
  // same list and not two copies.
  Value known = FindInline(sf, node, q);
  if (known.type != kValNull) {
    IncRefCount(known);
    return known;
  }
  FileNode* c = sf->current;
  if (!c) return kNullValue;
  // The node and this position mark the reference being followed. If the node was locked before
  // and more than one decode stands at this mark, the reference leads back to itself and is
  // refused below.
  uint32_t r = sf->readPos;
  // Remembered so that the lock is lifted by the call that set it, and not by one nested inside.
  bool wasLocked = (c->flags & kNodeLocked) != 0;
  c->flags |= kNodeLocked;
  uint32_t id = sf->id;
  Value result = kNullValue;
  {
    SavefileDirGuard guard(id, true);
    sf->current = node;
    if (!OpenNodeBuffer(id, true, false, false)) {
    } else if (q >= sf->buffer.size()) {
      BugPrintf("Missing data in savefile: %s\n", AbsolutePath(sf, node).c_str());
    } else if (wasLocked && CountDecodingDirEntries(c, r) > 1) {
      BugPrintf("Circular serial object pointer in: %s\n", SavefileDataName(sf->data));
    } else {
      // The position is that of a tag, as RegisterSavedValue recorded it, so decoding can start
      // there directly.
      sf->readPos = q;
      result = DecodeSavefileValue(sf);
      RegisterDecoded(sf, result, sf->current, q, true);
    }
  }
  if (!wasLocked) c->flags &= static_cast<uint8_t>(~kNodeLocked);
  return result;
}

// ---- Resources ----

// A resource's record: its cache entry's name, type, id and plain data.
struct ResourceRecord {
  std::string name;
  uint8_t type = 0;
  uint32_t id = 0;
  std::vector<uint8_t> data;
};

bool GatherResourceRecord(uint32_t index, ResourceRecord* out) {
  WorldResources* res = WorldCtx() ? WorldCtx()->resources : nullptr;
  if (!res) return false;
  ResourceCache* cache = nullptr;
  CacheEntry* e = res->EntryAndCacheAt(index, &cache);
  if (!e || !cache) return false;
  // A dynamic icon is stored as the icon file it renders to.
  uint32_t prepared = PrepareFlashResource(e->id);
  if (prepared != e->id) {
    CacheEntry* p = res->FindEntry(prepared, &cache);
    if (!p || !cache) return false;
    e = p;
  }
  out->name = e->name ? e->name : "";
  if (out->name.size() > 0xFFFF) out->name.resize(0xFFFF);
  out->type = e->type;
  out->id = e->id;
  out->data.resize(e->length);
  if (e->length && !cache->ReadEntryData(e, out->data.data(), e->length, 0)) return false;
  // The record holds the data as it is, so that its id is the CRC of what it holds.
  if (cache->StoredScrambled(e)) {
    StreamScrambler scrambler;
    scrambler.Seed(e->id);
    if (!out->data.empty()) scrambler.Decode(out->data.data(), static_cast<int>(out->data.size()));
    out->type &= static_cast<uint8_t>(~kResourceScrambled);
  }
  return true;
}

// Eleven bytes of fixed fields, then the name and the data: a name of 5 bytes with 100 bytes of
// data takes 116. ReadCacheItem takes the fields in this same order.
void WriteResourceRecord(Savefile* sf, const ResourceRecord& r) {
  AppendU32(sf, static_cast<uint32_t>(r.data.size()));
  AppendU32(sf, r.id);
  AppendByte(sf, r.type);
  AppendU16(sf, static_cast<uint16_t>(r.name.size()));
  Append(sf, r.name.data(), r.name.size());
  Append(sf, r.data.data(), r.data.size());
}

// Tag 2 for a resource that has its record, else tag 0.
bool WriteResourceValue(Savefile* sf, uint32_t index) {
  Value v = MakeValue(index, kValResource);
  // A resource met before is done with here, since its reference has been written.
  if (!RegisterSavedValue(sf, v, true)) return true;
  ResourceRecord r;
  if (!GatherResourceRecord(index, &r)) {
    // The place is registered already, so later references to this resource in the scope lead to
    // this null tag.
    AppendByte(sf, kTagNull);
    return true;
  }
  AppendByte(sf, kTagResource);
  WriteResourceRecord(sf, r);
  return true;
}

// The resource of a record at the read position, joined to the world's caches; 0xFFFF when it
// cannot be had.
uint32_t ReadCacheItem(Savefile* sf) {
  uint32_t length, storedId;
  uint8_t type, nameLength[2];
  if (!TakeU32(sf, &length) || !TakeU32(sf, &storedId) || !Take(sf, &type, 1) || !Take(sf, nameLength, 2)) {
    BugPrintf("Underflow in ReadCacheItem()\n");
    return 0xFFFF;
  }
  size_t m = nameLength[0] | nameLength[1] << 8;
  // Done by subtraction, since the sum of the two lengths could wrap where size_t has 32 bits.
  if (Left(sf) < m || Left(sf) - m < length) {
    BugPrintf("Underflow in ReadCacheItem()\n");
    // Nothing tells where the next value would start, so the rest of the buffer is given up.
    sf->readPos = static_cast<uint32_t>(sf->buffer.size());
    return 0xFFFF;
  }
  std::string name(reinterpret_cast<const char*>(sf->buffer.data() + sf->readPos), m);
  name.resize(strnlen(name.c_str(), m));
  const uint8_t* data = sf->buffer.data() + sf->readPos + m;
  sf->readPos += static_cast<uint32_t>(m + length);
  // The id is computed from the data and the stored one merely compared: data that differs is
  // reported, then kept under the id it has now.
  uint32_t id = ResourceCrc(0xFFFFFFFFu, data, static_cast<int>(length));
  if (id != storedId) BugPrintf("Crc mismatch in ReadCacheItem\n");
  // The record holds plain data.
  type &= kResourceKindMask;
  WorldResources* res = EnsureWorldResources();
  if (!res) {
    BugPrintf("Out of memory in ReadCacheItem()\n");
    return 0xFFFF;
  }
  ResourceCache* cache = nullptr;
  // Data the world already holds is not stored again. The index is then made with the type of the
  // entry found, not with that of the record.
  if (CacheEntry* e = res->FindEntry(id, &cache)) {
    if (cache) cache->VerifyEntry(e, true);
    return res->IndexOf(CacheFile(id, e->type));
  }
  ResourceCache& target = res->hasDynamic ? res->dynamicCache : res->mainCache;
  CacheEntry* created = nullptr;
  if (!target.CreateEntry(name.c_str(), type, length, id, &created) || !created) {
    BugPrintf("Failed to add cache space in ReadCacheItem\n");
    return 0xFFFF;
  }
  if (!target.WriteEntryPart(created, data, length, 0)) {
    BugPrintf("Failed to append cache data in ReadCacheItem\n");
    return 0xFFFF;
  }
  return res->IndexOf(CacheFile(id, type));
}

// ---- Appearances ----

float NumberOf(Value v) { return v.type == kValNumber ? std::bit_cast<float>(v.data) : 0.0f; }

int16_t ClampOffset(float f) {
  // The test is negated so that NaN lands here too, where it becomes 0. Beyond the range the
  // result stops at the limit: 40000 gives 32767 and -40000 gives -32767. Converting such a float
  // directly would be undefined.
  if (!(f > -32767.0f)) return f != f ? 0 : -32767;
  if (f > 32767.0f) return 32767;
  return static_cast<int16_t>(f);
}

bool WriteNumber(Savefile* sf, float f) { return WriteSavefileValue(sf, MakeFloatValue(f)); }

void WriteAppearance(Savefile* sf, const Appearance* a) {
  // One bit for each stored field, followed by one value for each set bit, in the order of the
  // bits. An icon and a pixelX of 4 give the byte 0x11, then the resource, then the number 4. A
  // field without its bit is left on reading as a new Appearance has it.
  uint8_t bits = 0;
  if (a->icon != 0xFFFF) bits |= 0x01;
  const char* state = a->iconState != 0xFFFF ? GetStringText(a->iconState) : nullptr;
  if (state && *state) bits |= 0x02;
  if (a->layer != -1.0f) bits |= 0x04;
  if (a->dir != 0 && (a->flags & 0x200)) bits |= 0x08;
  if (a->pixelX) bits |= 0x10;
  if (a->pixelY) bits |= 0x20;
  if (a->text != 0xFFFF && IsLiveString(a->text)) bits |= 0x40;
  if (a->pixelZ) bits |= 0x80;
  // The fields are read before anything is written: writing may change the appearance table.
  Appearance copy(a);
  AppendByte(sf, bits);
  if (bits & 0x01) WriteResourceValue(sf, copy.icon);
  if (bits & 0x02) WriteSavefileValue(sf, MakeValue(copy.iconState, kValText));
  if (bits & 0x04) WriteNumber(sf, copy.layer);
  if (bits & 0x08) WriteNumber(sf, copy.dir);
  if (bits & 0x10) WriteNumber(sf, copy.pixelX);
  if (bits & 0x20) WriteNumber(sf, copy.pixelY);
  if (bits & 0x40) WriteSavefileValue(sf, MakeValue(copy.text, kValText));
  if (bits & 0x80) WriteNumber(sf, copy.pixelZ);
}

Value ReadAppearance(Savefile* sf) {
  Appearance a;
  a.flags |= 0x04;
  uint8_t bits = 0;
  Take(sf, &bits, 1);
  // The appearance takes bare ids, so the decoded icon and strings keep their references until the
  // appearance is interned and the result has its own.
  std::vector<Value> held;
  for (int bit = 0; bit < 8; bit++) {
    if (!(bits & (1 << bit))) continue;
    // A set bit uses up a value even when its type turns out wrong, so that the fields after it
    // stay in step.
    Value v = DecodeSavefileValue(sf);
    held.push_back(v);
    switch (bit) {
      case 0: if (v.type == kValResource) a.icon = v.data; break;
      case 1: if (v.type == kValText) a.iconState = v.data; break;
      case 2: if (v.type == kValNumber) a.layer = NumberOf(v); break;
      case 3: {
        float d = NumberOf(v);
        // Limited before the conversion, which is undefined out of range: NaN and negative numbers
        // give 0, and 300 gives 255.
        a.dir = d != d || d < 0 ? 0 : d > 255 ? 255 : static_cast<uint8_t>(d);
        a.flags |= 0x200;
        break;
      }
      case 4: a.pixelX = ClampOffset(NumberOf(v)); break;
      case 5: a.pixelY = ClampOffset(NumberOf(v)); break;
      case 6: if (v.type == kValText) a.text = v.data; break;
      case 7: a.pixelZ = ClampOffset(NumberOf(v)); break;
    }
  }
  ComputeAppearanceExtents(&a);
  uint32_t id = InternAppearance(&a);
  Value result = id == 0xFFFF ? kNullValue : MakeValue(id, kValAppearance);
  IncRefCount(result);
  for (auto it = held.rbegin(); it != held.rend(); ++it) DecRefCount(*it);
  return result;
}

// Tag 11: the object stored in the node at the path, created and read once per scope.
Value ReadObjectAtPath(Savefile* sf) {
  uint32_t pathId = ReadBufferText(sf);
  if (pathId == 0xFFFF) return kNullValue;
  std::string pathText = GetStringText(pathId) ? GetStringText(pathId) : "";
  SavefilePath path;
  ParseSavefilePath(&path, sf, pathText.c_str(), 0xFFFF);
  FileNode* node = FindNodeByPath(path, sf);
  DecStringRef(pathId);
  if (!node) {
    BugPrintf("Missing savefile directory %s (cd=%s)\n", pathText.c_str(), AbsolutePath(sf, sf->current).c_str());
    return kNullValue;
  }
  // An object decoded earlier in the scope is returned again, so that two paths to one node give
  // the same object and its Read proc is not run twice.
  if (sf->scope && (node->flags & kNodeInScope)) {
    auto it = sf->scope->byPlace.find({node->id, 0, false});
    if (it != sf->scope->byPlace.end()) {
      Value v = sf->scope->registered[it->second].value;
      IncRefCount(v);
      return v;
    }
  }
  uint32_t id = sf->id, nodeId = node->id;
  SavefileDirGuard guard(id, false);
  sf->current = node;
  Value type = LoadSavefileValue(id, AddString("type"));
  Value object = kNullValue;
  if (!IsNullLike(type)) {
    if (type.type == kValTurfType) {
      int cell[3];
      const char* names[3] = {"x", "y", "z"};
      for (int i = 0; i < 3; i++) {
        Value n = LoadSavefileValue(id, AddString(names[i]));
        float f = NumberOf(n);
        DecRefCount(n);
        // Limited before the conversion to int. A stored 5 gives cell 4, while a missing number
        // counts as 0 and gives -1, for which no turf is created below.
        f = f != f ? 0 : f < -32767 ? -32767 : f > 32767 ? 32767 : f;
        cell[i] = static_cast<int>(f) - 1;
      }
      if (cell[0] >= 0 && cell[1] >= 0 && cell[2] >= 0) {
        Value loc = TurfAt(static_cast<uint16_t>(cell[0]), static_cast<uint16_t>(cell[1]), static_cast<uint16_t>(cell[2]));
        // A turf is created on the turf that stands at the cell now; where TurfAt finds none, the
        // object stays null.
        if (loc.type == kValTurf) object = NewInstance(kNullValue, kValTurfType, TypeIdOfData(type.data), 0xFFFF, &loc, 1);
      }
    } else if (type.type == kValMobType || type.type == kValObjType || type.type == kValAreaType ||
               type.type == kValDatumType || type.type == kValImageType) {
      object = NewInstance(kNullValue, type.type, TypeIdOfData(type.data), 0xFFFF, nullptr, 0);
    }
  }
  DecRefCount(type);
  // Creating the object may have closed the savefile or removed the node. The object is then
  // returned without its contents.
  sf = GetSavefile(id);
  node = sf && sf->data ? FindNodeById(sf->data, nodeId) : nullptr;
  if (!node) return object;
  // Before the Read proc runs, so that a value in the node that leads back to this object finds it
  // and does not create another.
  RegisterDecoded(sf, object, node, 0, false);
  if (!IsNullLike(object)) {
    Value arg = MakeValue(id, kValSavefile);
    // Set again, since creating the object may have moved the current node.
    sf->current = node;
    DecRefCount(CallProcByName(kNullValue, 0x2, kPredefRead, object, &arg, 1, nullptr, nullptr));
  }
  return object;
}

// ---- The old object forms (tags 6 and 8) ----

// The packed tree of a node at *pos: its u32-length-prefixed data, then each child's name
// (NUL-terminated; an empty name ends the level) and packed tree.
void UnpackNodeTree(Savefile* sf, const uint8_t* bytes, size_t size, size_t* pos, uint32_t depth) {
  // All levels share pos, so a child leaves it where the parent goes on. A node with the data
  // bytes 11 22 and an empty child a is packed as 02 00 00 00 11 22, 61 00, 00 00 00 00, 00, 00:
  // the first of the last two zeros ends the child's level, the second the parent's.
  uint32_t id = sf->id;
  if (!OpenNodeBuffer(id, false, true, false)) return;
  sf->bufferMode |= kBufferDirty;
  if (size - *pos >= 4) {
    uint32_t n = bytes[*pos] | bytes[*pos + 1] << 8 | bytes[*pos + 2] << 16 | static_cast<uint32_t>(bytes[*pos + 3]) << 24;
    *pos += 4;
    // A length that goes beyond the packed bytes is cut to what is there.
    if (n > size - *pos) n = static_cast<uint32_t>(size - *pos);
    Append(sf, bytes + *pos, n);
    *pos += n;
  } else {
    *pos = size;
  }
  // Stored before the children are unpacked, since they use the same buffer.
  FlushNodeBuffer(id);
  while (*pos < size) {
    // A name without its NUL was cut off. The position then goes to the end, which stops the
    // levels above as well.
    const void* nul = memchr(bytes + *pos, 0, size - *pos);
    if (!nul) {
      *pos = size;
      return;
    }
    size_t len = static_cast<const uint8_t*>(nul) - (bytes + *pos);
    std::string name(reinterpret_cast<const char*>(bytes + *pos), len);
    *pos += len + 1;
    uint32_t nameId = name.empty() || name.size() > kMaxNodeNameLength ? 0xFFFF : AddString(name.c_str());
    // An empty or overlong name ends just this level; the one above goes on from the position
    // reached.
    if (nameId == 0xFFFF) return;
    if (depth >= kMaxSavefileValueDepth) {
      BugPrintf("Savefile value nesting too deep\n");
      *pos = size;
      return;
    }
    FileNode* parent = sf->current;
    FileNode* child = FindChildNode(sf->data, parent, nameId);
    if (!child) child = CreateFileNode(sf->data, parent, nameId);
    if (!child) return;
    CloseNodeBuffer(id);
    sf->current = child;
    UnpackNodeTree(sf, bytes, size, pos, depth + 1);
    CloseNodeBuffer(id);
    sf->current = parent;
  }
}

// The contents of an object of the old forms: the child node naming it (files above version
// 250) or its packed tree, unpacked into a temporary child; then its Read proc there.
void ReadObjectContents(Savefile* sf, Value object) {
  uint32_t id = sf->id;
  FileNode* parent = sf->current;
  if (!parent) return;
  uint32_t nameId = 0xFFFF;
  bool temporary = FileVersion(sf) <= 250;
  if (!temporary) {
    nameId = ReadBufferText(sf);
    if (nameId == 0xFFFF) return;
  } else {
    char name[24];
    // Looks for a free name in the same way as WriteObjectValue.
    for (unsigned long n = parent->children.count; nameId == 0xFFFF; n++) {
      snprintf(name, sizeof name, ".%lu", n);
      uint32_t candidate = AddString(name);
      if (candidate == 0xFFFF) return;
      if (!FindChildNode(sf->data, parent, candidate)) nameId = candidate;
    }
    // Balances the DecStringRef at the end, which in the other branch releases the reference that
    // came from ReadBufferText.
    IncStringRef(nameId);
    uint32_t size;
    if (!TakeU32(sf, &size)) {
      SavefileFileError(1879, "error recreating temporary buffer", nullptr);
      DecStringRef(nameId);
      return;
    }
    if (Left(sf) < size) {
      SavefileFileError(1881, "error recreating temporary buffer", nullptr);
      sf->readPos = static_cast<uint32_t>(sf->buffer.size());
      DecStringRef(nameId);
      return;
    }
    // Copied out, since unpacking uses the savefile's buffer for the data of the nodes it creates.
    std::vector<uint8_t> packed(sf->buffer.begin() + sf->readPos, sf->buffer.begin() + sf->readPos + size);
    sf->readPos += size;
    SavefileDirGuard guard(id, false);
    FileNode* child = CreateFileNode(sf->data, parent, nameId);
    if (!child) {
      SavefileFileError(1883, "error recreating temporary buffer", nullptr);
      DecStringRef(nameId);
      return;
    }
    sf->current = child;
    size_t pos = 0;
    UnpackNodeTree(sf, packed.data(), packed.size(), &pos, 0);
  }
  {
    SavefileDirGuard guard(id, false);
    sf = GetSavefile(id);
    FileNode* child = sf && sf->data ? FindChildNode(sf->data, parent, nameId) : nullptr;
    // Without an object the Read proc is left out, but the name or packed bytes have been read
    // past, so the values after them are still found.
    if (child && !IsNullLike(object)) {
      sf->current = child;
      if (OpenNodeBuffer(id, true, false, false)) {
        Value arg = MakeValue(id, kValSavefile);
        DecRefCount(CallProcByName(kNullValue, 0x2, kPredefRead, object, &arg, 1, nullptr, nullptr));
      }
    }
  }
  sf = GetSavefile(id);
  // The temporary child served as the node for the Read proc. It is removed also when no object
  // could be created.
  if (temporary && sf && sf->data) {
    if (FileNode* child = FindChildNode(sf->data, parent, nameId)) {
      SavefileDirGuard guard(id, false);
      sf->current = parent;
      RemoveSavefilePath(id, nameId);
      (void)child;
    }
  }
  DecStringRef(nameId);
}

// Tags 6 and 8: a new object (a turf at its cell) of the type path, then its contents.
Value ReadOldObject(Savefile* sf, uint8_t tag) {
  uint32_t pathId = ReadBufferText(sf);
  if (pathId == 0xFFFF) return kNullValue;
  Value type = TextToPath(pathId);
  if (IsNullLike(type)) ServerPrintf("Warning: type read from file (%s) is not defined\n", GetStringText(pathId));
  DecStringRef(pathId);
  Value object = kNullValue;
  if (tag == kTagOldTurf) {
    // Three 16-bit numbers used as cells directly, without the shift by 1 that ReadObjectAtPath
    // undoes. A missing one stays 0.
    uint16_t cell[3] = {0, 0, 0};
    for (uint16_t& c : cell) {
      uint8_t b[2] = {0, 0};
      if (Take(sf, b, 2)) c = static_cast<uint16_t>(b[0] | b[1] << 8);
    }
    Value loc = TurfAt(cell[0], cell[1], cell[2]);
    if (type.type == kValTurfType && loc.type == kValTurf)
      object = NewInstance(kNullValue, kValTurfType, TypeIdOfData(type.data), 0xFFFF, &loc, 1);
  } else if (type.type == kValMobType || type.type == kValObjType || type.type == kValAreaType ||
             type.type == kValDatumType || type.type == kValImageType) {
    object = NewInstance(kNullValue, type.type, TypeIdOfData(type.data), 0xFFFF, nullptr, 0);
  }
  sf = GetSavefile(sf->id);
  if (!sf || !sf->data) return object;
  // Numbered before its contents are read, so that a kTagIndex value inside them can mean the
  // object itself. It gets no entry by place.
  if (sf->scope && object.type != kValNull) {
    IncRefCount(object);
    sf->scope->loaded.push_back(object);
  }
  // Done for a null object too, to move past its contents.
  ReadObjectContents(sf, object);
  return object;
}

// Numbers are compared by their bits: 0.0 counts as null, while -0.0 has its sign bit set and does
// not.
bool IsNullLike(Value v) {
  return v.type == kValNull || v.type == kValErased || (v.type == kValText && GetStringText(v.data) && !*GetStringText(v.data)) ||
         (v.type == kValNumber && v.data == 0);
}

}  // namespace

// A call appends one whole value, with a null tag for what cannot be stored, so that a reader
// stays in step. The result is not a plain mirror of that: a dead text, a file that cannot be read
// or a resource without a record gives a null tag and true, while a type without a path or an
// unknown type gives a null tag and false.
bool WriteSavefileValue(Savefile* sf, Value value) {
  if (valueDepth >= kMaxSavefileValueDepth) {
    AppendByte(sf, kTagNull);
    BugPrintf("Savefile value nesting too deep\n");
    return false;
  }
  DepthGuard depth;
  ScopeLevel level(sf);
  switch (value.type) {
    case kValNull:
      AppendByte(sf, kTagNull);
      return true;
    case kValText:
      if (!IsLiveString(value.data)) {
        AppendByte(sf, kTagNull);
        return true;
      }
      AppendByte(sf, kTagText);
      WriteBufferText(sf, GetStringText(value.data));
      return true;
    case kValNumber: {
      AppendByte(sf, kTagNumber);
      // The bits of the float as they are: 1.0 is 0x3F800000 and goes out as 00 00 80 3F.
      AppendU32(sf, value.data);
      return true;
    }
    case kValMobType: case kValObjType: case kValTurfType: case kValAreaType: case kValDatumType: case kValProc:
    case kValImageType: {
      uint32_t path = GetTypePath(value);
      const char* text = path != 0xFFFF ? GetStringText(path) : nullptr;
      if (!text) {
        AppendByte(sf, kTagNull);
        return false;
      }
      AppendByte(sf, kTagTypePath);
      WriteBufferText(sf, text);
      return true;
    }
    case kValResource:
      return WriteResourceValue(sf, value.data);
    case kValFile: {
      // The contents of the file join the world's resources and are written as a resource, so the
      // value comes back as a resource and not as a file.
      const char* path = IsLiveString(value.data) ? GetStringText(value.data) : nullptr;
      const char* full = path ? MakeFullPath(path) : nullptr;
      std::string fullPath = full ? full : "";
      WorldResources* res = EnsureWorldResources();
      FILE* f = !fullPath.empty() && res && CheckFileAccess(fullPath.c_str(), 1) ? fopen(fullPath.c_str(), "rb") : nullptr;
      uint32_t index = f ? res->AddFile(fullPath.c_str(), f) : kNoResourceIndex;
      if (f) fclose(f);
      if (index == kNoResourceIndex) {
        AppendByte(sf, kTagNull);
        return true;
      }
      return WriteResourceValue(sf, index);
    }
    case kValHeapObject: {
      // A dynamic icon is stored as its icon resource (a failure to store it only reported, so
      // the value batch is never cut short); other heap objects are not stored.
      uint16_t index = DynamicIconNode(value) && WorldCtx() ? GetIconResourceId(WorldCtx()->icons, value, false) : 0xFFFF;
      if (index == 0xFFFF) {
        AppendByte(sf, kTagNull);
        return false;
      }
      return WriteResourceValue(sf, index);
    }
    case kValSavefile: {
      // Another savefile goes in whole, as a resource of its file.
      Savefile* other = value.data == sf->id ? nullptr : GetSavefile(value.data);
      // The savefile being written, or another one open on the same data, is refused: it would
      // have to contain itself.
      if (!other || !other->data || !other->data->file || other->data == sf->data) {
        AppendByte(sf, kTagNull);
        return false;
      }
      // Buffered changes must reach the file first, since the resource is made from the file
      // itself.
      FlushNodeBuffer(other->id);
      fflush(other->data->file);
      WorldResources* res = EnsureWorldResources();
      const char* name = GetStringText(other->data->name);
      std::string fileName = PathFileName(name ? name : "savefile");
      CacheFile ref;
      ResourceCache* cache = res ? (res->hasDynamic ? &res->dynamicCache : &res->mainCache) : nullptr;
      uint32_t index = kNoResourceIndex;
      if (cache && fseek(other->data->file, 0, SEEK_SET) == 0 && cache->AddFile(other->data->file, fileName.c_str(), 7, &ref))
        index = res->IndexOf(ref);
      if (index == kNoResourceIndex) {
        AppendByte(sf, kTagNull);
        return false;
      }
      return WriteResourceValue(sf, index);
    }
    case kValAppearance: {
      Appearance* a = GetAppearanceById(value.data);
      if (!a) {
        AppendByte(sf, kTagNull);
        return false;
      }
      if (RegisterSavedValue(sf, value, true)) {
        AppendByte(sf, kTagAppearance);
        WriteAppearance(sf, a);
      }
      return true;
    }
    default:
      if (IsObjectCode(value.type)) {
        WriteObjectValue(sf, value);
        return true;
      }
      if (IsListLikeCode(value.type)) {
        if (RegisterSavedValue(sf, value, true)) {
          AppendByte(sf, kTagList);
          WriteList(sf, value);
        }
        return true;
      }
      AppendByte(sf, kTagNull);
      BugPrintf("Attempted to write ref type %hu\n", static_cast<unsigned short>(value.type));
      return false;
  }
}

// Null also stands for input that has ended, an unknown tag and nesting that is too deep, so a
// caller cannot tell these from a stored null. After an unknown tag just the tag byte has been
// passed, and at the depth limit nothing has.
Value DecodeSavefileValue(Savefile* sf) {
  size_t left = Left(sf);
  if (left == 0) return kNullValue;
  // A null tag at the very end is one byte: it is read, so that the end is reached.
  if (left < 2) {
    sf->readPos++;
    return kNullValue;
  }
  if (valueDepth >= kMaxSavefileValueDepth) {
    BugPrintf("Savefile value nesting too deep\n");
    return kNullValue;
  }
  DepthGuard depth;
  ScopeLevel level(sf);
  // The position of the tag is the value's place, under which it is registered and found again.
  uint32_t p = sf->readPos;
  uint8_t tag = sf->buffer[sf->readPos++];
  switch (tag) {
    case kTagText: {
      uint32_t id = ReadBufferText(sf);
      return id == 0xFFFF ? kNullValue : MakeValue(id, kValText);
    }
    case kTagTypePath: {
      uint32_t id = ReadBufferText(sf);
      if (id == 0xFFFF) return kNullValue;
      Value v = TextToPath(id);
      if (IsNullLike(v)) ServerPrintf("Warning: type read from file (%s) is not defined\n", GetStringText(id));
      DecStringRef(id);
      return v;
    }
    case kTagNumber: {
      uint32_t bits;
      if (!TakeU32(sf, &bits)) return kNullValue;
      return MakeNumberValue(bits);
    }
    case kTagOldList: case kTagOldAssocList: case kTagList: {
      // When this place was decoded before in the scope, the list is still read once more, since
      // that is what moves the read position past it. The new copy is dropped and the known list
      // returned, so that the place keeps standing for one and the same list.
      Value known = FindInline(sf, sf->current, p);
      Value v = ReadList(sf, tag, p, known.type == kValNull);
      if (known.type == kValNull) return v;
      DecRefCount(v);
      IncRefCount(known);
      return known;
    }
    case kTagResource: {
      uint32_t index = ReadCacheItem(sf);
      if (index == 0xFFFF) return kNullValue;
      Value v = MakeValue(index, kValResource);
      RegisterDecoded(sf, v, sf->current, p, true);
      return v;
    }
    case kTagAppearance: {
      // As with lists: the bytes are read again to get past them, and the value known for the
      // place is returned.
      Value known = FindInline(sf, sf->current, p);
      Value v = ReadAppearance(sf);
      if (known.type == kValNull) {
        RegisterDecoded(sf, v, sf->current, p, true);
        return v;
      }
      DecRefCount(v);
      IncRefCount(known);
      return known;
    }
    case kTagIndex: {
      uint32_t index;
      SavefileValueScope* scope = sf->scope;
      // Counts through the values decoded so far in the scope: 2 means the third. A number not
      // reached yet is reported and gives null.
      if (TakeU32(sf, &index) && scope && index < scope->loaded.size()) {
        IncRefCount(scope->loaded[index]);
        return scope->loaded[index];
      }
      ServerPrintf("Error: saved object reference cannot be resolved (%ld)\n", scope ? (long)scope->loaded.size() : 0L);
      return kNullValue;
    }
    case kTagInlineRef:
      return ReadInlineReference(sf);
    case kTagObjectPath:
      return ReadObjectAtPath(sf);
    case kTagOldObject: case kTagOldTurf:
      return ReadOldObject(sf, tag);
    default:
      return kNullValue;
  }
}

namespace {

// The savefile with a current node: one opened without a cd yet works at its root, which is
// what its cd reads.
Savefile* AtCurrentNode(uint32_t id) {
  Savefile* sf = GetSavefile(id);
  if (sf && sf->data && !sf->current) {
    // The file has to be read before its root can be entered. A corrupt one is given no current
    // node, and the caller gets null.
    ReadSavefileFile(id);
    if (!sf->current && !(sf->data->flags & kSavefileCorrupt)) SetSavefileCd(id, AddString("/"));
    sf = GetSavefile(id);
  }
  return sf && sf->data && sf->current ? sf : nullptr;
}

}  // namespace

// With a name, the value goes into that node and is flushed at once. Without one (0xFFFF or 0) it
// is appended to the buffer of the current node, so that stores made one after another leave
// several values there, and the flush is left for later.
bool StoreSavefileValue(uint32_t id, Value value, uint32_t name) {
  Savefile* sf = GetSavefile(id);
  if (!sf) {
    RuntimeError("bad savefile");
    return false;
  }
  if (!sf->data) {
    RuntimeError("savefile not open");
    return false;
  }
  ReadSavefileFile(id);
  if (sf->data->flags & kSavefileCorrupt) return false;
  if (name != 0xFFFF && name != 0) {
    SavefileDirGuard guard(id, false);
    SetSavefileCd(id, name);
    if (!OpenNodeBuffer(id, false, true, false)) return false;
    sf->bufferMode |= kBufferDirty;
    bool ok = WriteSavefileValue(sf, value);
    // Objects written meanwhile may have stored the buffer already; what counts is that the node
    // holds all of it.
    sf = GetSavefile(id);
    if (!sf || !sf->data || !sf->current) return false;
    if ((sf->bufferMode & kBufferDirty) && !FlushNodeBuffer(id)) return false;
    return ok && sf->current->dataLength == sf->buffer.size();
  }
  if (!(sf = AtCurrentNode(id))) return false;
  // A buffer last used for reading is opened anew for writing. One that is being written stays as
  // it is, and the value goes behind the earlier ones.
  if (!(sf->bufferMode & kBufferOpen) || (sf->bufferMode & kBufferRead)) {
    if (!OpenNodeBuffer(id, false, true, false)) return false;
    sf->bufferMode |= kBufferDirty;
  }
  return WriteSavefileValue(sf, value);
}

// Without a name, loads made one after another go through the current node's values in order, and
// null comes back at the end. With a name, one value of that node is decoded inside the guard. A
// savefile that is not open gives null and no runtime error, unlike a store.
Value LoadSavefileValue(uint32_t id, uint32_t name) {
  Savefile* sf = GetSavefile(id);
  if (!sf) {
    RuntimeError("bad savefile");
    return kNullValue;
  }
  if (!sf->data) return kNullValue;
  if (name != 0xFFFF && name != 0) {
    SavefileDirGuard guard(id, false);
    SetSavefileCd(id, name);
    if (!OpenNodeBuffer(id, true, false, false)) return kNullValue;
    return DecodeSavefileValue(sf);
  }
  if (!(sf = AtCurrentNode(id))) return kNullValue;
  // A buffer already in reading is not opened again, so that the read position carries over from
  // one load to the next.
  if (!(sf->bufferMode & kBufferOpen) || (sf->bufferMode & kBufferWrite)) {
    if (!OpenNodeBuffer(id, true, false, false)) return kNullValue;
  }
  return DecodeSavefileValue(sf);
}
