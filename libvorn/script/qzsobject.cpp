// QZS objects, the code tree, prototypes and kernels.
#include "libvorn/script/qzsobject.h"

#include <sstream>
#include <string>
#include <vector>

#include "libvorn/script/qzsproc.h"

namespace {
// Parent prototypes made first, at most this many levels up: a parent_path setting may point
// anywhere, back at the path itself included.
constexpr int kMaxPrototypeDepth = 64;
// Groups inside var blocks nest at most this deep when they are flattened into members.
constexpr int kMaxFillDepth = 1000;

// Built on the first call and shared by every lookup after it, so it does not depend on the order
// in which static objects are set up.
const QZSValue& ParentPathName() {
  static const QZSValue name = QZSValue::FromText("parent_path");
  return name;
}
const QZSValue& VarName() {
  static const QZSValue name = QZSValue::FromText("var");
  return name;
}
}  // namespace

// ---- Members ----

int QZSVariable::Compare(BagItem* other) {
  // Only the name takes part in the order, which is why a key with nothing but its name set can
  // find a member.
  return QZSValue::CompareText(name, Of(other)->name);
}

void QZSVariable::Copy(BagItem* other) {
  QZSVariable* o = Of(other);
  name = o->name;
  value = o->value;
  flags = o->flags;
}

// Drops the references at once, so a removed member does not keep its value's object alive.
void QZSVariable::AfterRemoval() {
  name.Release();
  value.Release();
  flags = 0;
}

// ---- Objects ----

QZSObjectData::QZSObjectData() {}

QZSObjectData::QZSObjectData(QZSKernelData* k) {
  if (k) k->LinkObject(this);
}

QZSObjectData::~QZSObjectData() {
  // A kernel that was destroyed first has already set this pointer to null, so there is nothing to
  // unlink from.
  if (kernel) kernel->UnlinkObject(this);
}

// NewEmpty passes on this object's kernel, so the copy joins the same object list; an object
// without a kernel gives a copy without one.
QZSValueData* QZSObjectData::Clone() {
  QZSObjectData* copy = NewEmpty();
  if (copy) copy->CopyMembersFrom(this);
  return copy;
}

void QZSObjectData::QZSDestruct() {
  // Clearing the members may drop the last outside reference to this object, for instance when it
  // is part of a cycle. The hold keeps it alive until Unhold, after which nothing here may touch
  // it.
  Hold();
  destructed = 1;
  members.Clear();
  Unhold();
}

void QZSObjectData::OutputQZSCode(std::ostream&, int) {}

QZSValue QZSObjectData::GetMember(const QZSValue& name) {
  QZSVariable* v = FindMember(name);
  return v ? MemberValue(v) : QZSValue();
}

// found tells a missing member from one whose value is null; both return null.
QZSValue QZSObjectData::GetMember(const QZSValue& name, bool* found) {
  QZSVariable* v = FindMember(name);
  if (found) *found = v != nullptr;
  return v ? MemberValue(v) : QZSValue();
}

QZSObjectData* QZSObjectData::NewEmpty() { return new QZSObjectData(kernel); }

void QZSObjectData::CopyMembersFrom(QZSValueData* other) {
  // Data of another kind copies nothing and leaves the members as they were.
  QZSObjectData* o = dynamic_cast<QZSObjectData*>(other);
  if (o) members.CopyFrom(o->members);
}

void QZSObjectData::ReleaseDeadMembers() {
  Hold();
  for (BagItem* it = members.FirstSlot(); it; it = members.NextSlot(it)) {
    QZSValue& v = QZSVariable::Of(it)->value;
    // Only the value is released. The member stays in its bag, so the walk over the slots is not
    // disturbed, and the name can still be found.
    if (v.data && v.data->IsNull()) v.Release();
  }
  Unhold();
}

QZSVariable* QZSObjectData::FindMember(const QZSValue& name) {
  QZSVariable key;
  key.name = name;
  return QZSVariable::Of(members.Find(&key)) ;
}

void QZSObjectData::SetMemberValue(QZSVariable* member, const QZSValue& value) {
  // Writing to a read-only member is ignored without any report to the caller.
  if (!member || (member->flags & kQZSReadOnly)) return;
  member->value = value;
}

QZSValue QZSObjectData::MemberValue(QZSVariable* member) {
  return member ? member->value : QZSValue();
}

QZSVariable* QZSObjectData::AddMember(const QZSValue& name) {
  if (QZSVariable* v = FindMember(name)) return v;
  QZSVariable key;
  key.name = name;
  return QZSVariable::Of(members.Insert(&key));
}

bool QZSObjectData::HasMember(const QZSValue& name) { return FindMember(name) != nullptr; }

// True means that the member exists, not that it changed: a read-only one keeps its value and
// still gives true.
bool QZSObjectData::SetMemberIfExists(const QZSValue& name, const QZSValue& value) {
  QZSVariable* v = FindMember(name);
  if (!v) return false;
  SetMemberValue(v, value);
  return true;
}

void QZSObjectData::SetMember(const QZSValue& name, const QZSValue& value) {
  SetMemberValue(AddMember(name), value);
}

void QZSObjectData::DefineMember(const QZSValue& name, uint32_t flags) {
  // An existing member keeps its value, and its old flags are replaced rather than combined.
  if (QZSVariable* v = AddMember(name)) v->flags = flags;
}

void QZSObjectData::DefineMember(const QZSValue& name, const QZSValue& value, uint32_t flags) {
  QZSVariable* v = AddMember(name);
  if (!v) return;
  // The value goes in before the flags, because with kQZSReadOnly already set SetMemberValue would
  // refuse it. A member that was read-only beforehand keeps its old value but takes the new flags.
  SetMemberValue(v, value);
  v->flags = flags;
}

// ---- Code tree ----

int QZSCodeTree::Compare(BagItem* other) { return QZSValue::CompareText(name, Of(other)->name); }

void QZSCodeTree::Copy(BagItem* other) {
  QZSCodeTree* o = Of(other);
  name = o->name;
  value = o->value;
  children.CopyFrom(o->children);
}

void QZSCodeTree::Reset() {
  name.Release();
  value.Release();
  children.Clear();
}

QZSCodeTree* QZSCodeTree::FindChild(const QZSValue& n) {
  QZSCodeTree key(n);
  return Of(children.Find(&key));
}

QZSCodeTree* QZSCodeTree::FindOrAddChild(const QZSValue& n) {
  if (QZSCodeTree* c = FindChild(n)) return c;
  QZSCodeTree key(n);
  return Of(children.Insert(&key));
}

QZSValue QZSCodeTree::ChildValue(const QZSValue& n) {
  QZSCodeTree* c = FindChild(n);
  return c ? c->value : QZSValue();
}

QZSCodeTree* QZSCodeTree::ChildBySlot(uint32_t slot) { return Of(children.ItemAtSlot(slot)); }

QZSCodeTree* QZSCodeTree::FindPath(const QZSValue& path, bool create) {
  QZSPathData* p = path.AsPath();
  // A null path means this node itself, so asking the root with one gives the root.
  if (!p) return this;
  QZSCodeTree* node = this;
  for (; p; p = p->rest.AsPath()) {
    node = create ? FindOrAddChild(p->name) : FindChild(p->name);
    if (!node) return nullptr;
  }
  return node;
}

QZSPath QZSCodeTree::ParentPath(const QZSValue& path) {
  QZSPathBuilder copy;
  for (QZSPathData* p = path.AsPath(); p; p = p->rest.AsPath()) {
    if (!FindChild(p->name)) return QZSPath();
    copy.Add(p->separator, p->name);
  }
  QZSCodeTree* parent = FindChild(ParentPathName());
  if (!parent) return copy.Take();
  // A parent_path setting that holds something other than a path counts as no parent.
  return parent->value.AsPath() ? QZSPath(parent->value) : QZSPath();
}

void QZSCodeTree::WriteTree(std::ostream& out, int depth) {
  // Depths 0 and 1 both get no tab, so the root's children start at the margin; depth 3 gets two.
  for (int i = 1; i < depth; i++) out << '\t';
  name.WriteName(out);
  if (!value.IsNull()) {
    QZSProcData* proc = value.AsProc();
    // A procedure with exprMode 0 brings its own notation and follows the name directly; every
    // other value is written after " = ".
    if (proc && proc->exprMode == 0) {
      WriteProcedure(out, name, depth, value);
    } else {
      out << " = ";
      value.OutputQZSCode(out, depth > 0 ? depth - 1 : 0);
    }
  }
  out << '\n';
  for (BagItem* it = children.FirstSlot(); it; it = children.NextSlot(it))
    Of(it)->WriteTree(out, depth + 1);
}

// A procedure's later lines are written at the indentation of its node's line: the parser
// takes that indentation off again when it reads the text back, so the source stays the same.
void QZSCodeTree::WriteProcedure(std::ostream& out, const QZSValue& name, int depth,
                                 const QZSValue& procedure) {
  const int indent = depth > 0 ? depth - 1 : 0;
  // A chain of redefinitions comes out oldest first, one definition per line; the chain is
  // collected first so that its length costs no stack.
  std::vector<const QZSValue*> chain;
  const QZSValue* v = &procedure;
  for (;;) {
    // The pointers stay valid because each procedure holds the previous one and writing changes
    // none of them.
    chain.push_back(v);
    QZSProcData* p = v->AsProc();
    if (!p || p->previous.IsNull()) break;
    v = &p->previous;
  }
  // Entry 0 is the newest definition, so counting down writes the oldest first. WriteTree has
  // already written the name for the first line and ends the last one, so only the lines between
  // need a line break, tabs and the name again.
  for (size_t i = chain.size(); i-- > 0;) {
    QZSProcData* p = chain[i]->AsProc();
    // The oldest link may be a plain value that a procedure replaced; it is written as an
    // assignment.
    if (!p) {
      out << " = ";
      chain[i]->OutputQZSCode(out, indent);
    } else {
      if (p->exprMode) out << " = ";
      p->OutputQZSCode(out, indent);
    }
    if (i > 0) {
      out << '\n';
      for (int t = 1; t < depth; t++) out << '\t';
      name.WriteName(out);
    }
  }
}

QZSString QZSCodeTree::ExportText() {
  std::ostringstream out;
  WriteTree(out, 0);
  const std::string s = out.str();
  // The length is passed along, so a zero byte in the text does not cut it short.
  return QZSString(new QZSStringData(s.data(), static_cast<int>(s.size())));
}

// ---- Prototypes ----

int QZSPrototype::Compare(BagItem* other) { return QZSValue::ComparePath(path, Of(other)->path); }

void QZSPrototype::Copy(BagItem* other) {
  path = Of(other)->path;
  value = Of(other)->value;
}

void QZSPrototype::AfterRemoval() {
  path.Release();
  value.Release();
}

// ---- Kernels ----

QZSKernelData::QZSKernelData() {
  // The two end nodes are never visited or removed, so linking always finds a neighbour on both
  // sides. They lie inside the kernel, whose address must therefore not change.
  objectsHead.next = &objectsTail;
  objectsTail.prev = &objectsHead;
}

// Calls f on each linked object, and f may destroy the object it gets. The position is kept in
// cursor so that UnlinkObject can correct it. There is one cursor per kernel, so f must not start
// another Walk: the inner one would leave cursor null for the outer one's next step.
template <class F>
void QZSKernelData::Walk(F f) {
  for (cursor = objectsHead.next; cursor && cursor != &objectsTail; cursor = cursor->next)
    f(cursor);
  cursor = nullptr;
}

QZSKernelData::~QZSKernelData() {
  destructed = 1;
  members.Clear();
  // Emptying every object's members cuts the references between them, so objects held only by each
  // other are freed here and unlink themselves during the walk.
  Walk([](QZSObjectData* o) { o->QZSDestruct(); });
  Walk([](QZSObjectData* o) { o->ReleaseDeadMembers(); });
  // Objects still held elsewhere live on without a kernel.
  for (QZSObjectData* o = objectsHead.next; o && o != &objectsTail;) {
    QZSObjectData* after = o->next;
    // Without this, the destructor of a surviving object would later call UnlinkObject on a kernel
    // that is gone. The next pointer is saved first because the loop clears it.
    o->kernel = nullptr;
    o->prev = o->next = nullptr;
    o = after;
  }
  objectsHead.next = &objectsTail;
  objectsTail.prev = &objectsHead;
}

void QZSKernelData::QZSDestruct() {
  // Covers the walk too, since the base call already clears members and may drop the last
  // reference; Unhold has to stay last.
  Hold();
  QZSObjectData::QZSDestruct();
  Walk([](QZSObjectData* o) { o->QZSDestruct(); });
  Unhold();
}

void QZSKernelData::ReleaseDeadMembers() {
  Hold();
  Walk([](QZSObjectData* o) { o->ReleaseDeadMembers(); });
  Unhold();
}

void QZSKernelData::LinkObject(QZSObjectData* o) {
  // An object belongs to one kernel at most, and linking it again changes nothing. The list takes
  // no reference, so it is the object's destructor that keeps dead entries out of it.
  if (!o || o->kernel) return;
  o->kernel = this;
  o->prev = &objectsHead;
  o->next = objectsHead.next;
  // Must come before the next line, while objectsHead.next still names the old first object.
  objectsHead.next->prev = o;
  objectsHead.next = o;
}

void QZSKernelData::UnlinkObject(QZSObjectData* o) {
  if (!o || o->kernel != this) return;
  // Steps a running Walk back by one. In a list A, B, C, removing B during its visit puts cursor
  // on A, whose next is then C, so no object is skipped or read after it is freed.
  if (cursor == o) cursor = o->prev;
  if (o->prev) o->prev->next = o->next;
  if (o->next) o->next->prev = o->prev;
  o->prev = o->next = nullptr;
  o->kernel = nullptr;
}

QZSPrototype* QZSKernelData::PrototypeFor(const QZSValue& path) { return PrototypeFor(path, 0); }

QZSPrototype* QZSKernelData::PrototypeFor(const QZSValue& path, int depth) {
  QZSPrototype key;
  key.path = path;
  // Once in the bag, a prototype is answered from there, and later changes to the code tree do not
  // reach it.
  if (BagItem* found = prototypes.Find(&key)) return QZSPrototype::Of(found);
  // The parent's prototype comes first. A parent that is the path itself, or a chain of
  // parents that leads back, stops the climb.
  QZSPath parent = codeTree.ParentPath(path);
  if (!parent.IsNull() && QZSValue::ComparePath(parent, path) != 0 &&
      depth < kMaxPrototypeDepth)
    PrototypeFor(parent, depth + 1);
  // Created without a kernel, so it is not in the object list and Walk does not visit it.
  // key.value owns it until the bag has its entry.
  QZSObjectData* object = new QZSObjectData();
  key.value.SetData(object);
  // A path without a node still gets an entry, with an empty object.
  if (QZSCodeTree* node = codeTree.FindPath(path, false)) FillFromVarBlock(node, object);
  return QZSPrototype::Of(prototypes.Insert(&key));
}

QZSValue QZSKernelData::PrototypeObject(const QZSValue& path) {
  QZSPrototype* p = PrototypeFor(path);
  if (!p || !dynamic_cast<QZSObjectData*>(p->value.data)) return QZSValue();
  // The caller gets a copy, so setting its members does not change what the next object of this
  // path starts with.
  return QZSValue(p->value.data->Clone());
}

void QZSKernelData::FillFromVarBlock(QZSCodeTree* node, QZSObjectData* object) {
  if (!node) return;
  if (QZSCodeTree* var = node->FindChild(VarName())) FillMembers(var, object);
}

void QZSKernelData::FillFromPath(const QZSValue& path, QZSObjectData* object) {
  if (QZSCodeTree* node = codeTree.FindPath(path, false)) FillFromVarBlock(node, object);
}

void QZSKernelData::FillMembers(QZSCodeTree* node, QZSObjectData* object) {
  FillMembers(node, object, 0);
}

// Flattens nested groups: a node with children only leads to its leaves, and its own name and
// value are not used. A leaf b = 5 inside a group a becomes member b. If two groups hold a leaf of
// the same name, the one visited later wins.
void QZSKernelData::FillMembers(QZSCodeTree* node, QZSObjectData* object, int depth) {
  for (BagItem* it = node->children.FirstSlot(); it; it = node->children.NextSlot(it)) {
    QZSCodeTree* child = QZSCodeTree::Of(it);
    if (child->children.count) {
      // Groups beyond the limit are left out, which bounds the recursion.
      if (depth < kMaxFillDepth) FillMembers(child, object, depth + 1);
    } else {
      object->SetMember(child->name, child->value);
    }
  }
}

// ---- Path builder ----

void QZSPathBuilder::Add(char separator, const QZSValue& name) {
  QZSPathData* element = new QZSPathData(separator, name);
  if (!tail) {
    head.SetData(element);
  } else {
    tail->rest.SetData(element);
  }
  tail = element;
}

QZSPath QZSPathBuilder::Take() {
  QZSPath p = head;
  // The chain now belongs to the caller. Clearing both pointers makes the next Add start a new
  // chain instead of lengthening the one handed out.
  head.Release();
  tail = nullptr;
  return p;
}
