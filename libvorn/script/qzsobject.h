// QZS objects (values with named members) and kernels. A kernel is the object a script lives in:
// it holds the code tree that definitions fill, the prototype objects made from that tree, and
// the list of every object created in it, so that destroying the kernel destroys them all. The
// QZS parser, procedures and the executor are object classes too (every one reports type 4).
#pragma once

#include <cstdint>
#include <ostream>

#include "libvorn/script/qzsvalue.h"
#include "libvorn/utils/bag.h"

class QZSKernelData;
class QZSObjectData;

// Member flag: SetMemberValue leaves the member unchanged.
constexpr uint32_t kQZSReadOnly = 1u << 23;

// One member of an object, keyed by its name.
class QZSVariable : public BagItemT<QZSVariable> {
public:
  int Compare(BagItem* other) override;
  void Copy(BagItem* other) override;   // name and value shared, flags copied
  void AfterRemoval() override;

  QZSString name;
  QZSValue value;
  uint32_t flags = 0;
};

class QZSObjectData : public QZSValueData {
public:
  QZSObjectData();                              // in no kernel
  explicit QZSObjectData(QZSKernelData* kernel);  // linked into the kernel's list (null: none)
  ~QZSObjectData() override;                    // unlinks from the kernel; members let go of

  QZSValueData* Clone() override;               // NewEmpty, then CopyMembersFrom this
  bool IsNull() override { return destructed != 0; }
  int DataType() override { return kQZSObject; }
  // Empties the object for every holder: it reads as null without members from now on.
  void QZSDestruct() override;
  void OutputQZSCode(std::ostream& out, int indent) override;   // writes nothing
  bool IsEqual(QZSValueData* other) override { return other == this; }
  QZSValue GetMember(const QZSValue& name) override;
  QZSValue GetMember(const QZSValue& name, bool* found) override;

  virtual QZSObjectData* NewEmpty();            // same class, linked into the same kernel
  virtual void CopyMembersFrom(QZSValueData* other);   // nothing unless other is object data
  virtual void ReleaseDeadMembers();            // lets go of member values that read as null
  virtual QZSVariable* FindMember(const QZSValue& name);
  virtual void SetMemberValue(QZSVariable* member, const QZSValue& value);
  virtual QZSValue MemberValue(QZSVariable* member);

  bool HasMember(const QZSValue& name);
  bool SetMemberIfExists(const QZSValue& name, const QZSValue& value);
  void SetMember(const QZSValue& name, const QZSValue& value);
  void DefineMember(const QZSValue& name, uint32_t flags);
  void DefineMember(const QZSValue& name, const QZSValue& value, uint32_t flags);

  Bag members;                    // QZSVariable, by QZSValue::CompareText of the names
  uint8_t destructed = 0;
  QZSKernelData* kernel = nullptr;
  QZSObjectData* prev = nullptr;
  QZSObjectData* next = nullptr;

protected:
  // Takes a reference to this object for the duration of an operation that may let go of the
  // last other one; the end of the hold deletes the object when nothing else holds it.
  void Hold() { count++; }
  void Unhold() {
    if (--count <= 0) delete this;
  }

private:
  QZSVariable* AddMember(const QZSValue& name);
};

// One named node of a kernel's code tree with its value and its children.
class QZSCodeTree : public BagItemT<QZSCodeTree> {
public:
  QZSCodeTree() = default;
  explicit QZSCodeTree(const QZSValue& n) : name(n) {}
  int Compare(BagItem* other) override;
  void Copy(BagItem* other) override;   // name and value shared, every child copied
  void AfterRemoval() override { Reset(); }

  void Reset();                         // lets go of name and value, empties the children
  QZSCodeTree* FindChild(const QZSValue& n);
  QZSCodeTree* FindOrAddChild(const QZSValue& n);   // null only when memory is short
  QZSValue ChildValue(const QZSValue& n);
  QZSCodeTree* ChildBySlot(uint32_t slot);
  // The node a path names: every element is looked up among this node's own children (the
  // tree is flat per call). A value that is no path names this node. Missing elements give
  // null, or with create are added here.
  QZSCodeTree* FindPath(const QZSValue& path, bool create);
  // On the root: a copy of the path when every element is a child of the root (else null),
  // replaced by the value of the root's parent_path child when there is one.
  QZSPath ParentPath(const QZSValue& path);

  void WriteTree(std::ostream& out, int depth);
  static void WriteProcedure(std::ostream& out, const QZSValue& name, int depth,
                             const QZSValue& procedure);
  // The tree in definition text, as world code stores it and reads it back.
  QZSString ExportText();

  QZSString name;
  QZSValue value;
  Bag children;                         // QZSCodeTree, by QZSValue::CompareText of the names
};

// The prototype object made for one type path.
class QZSPrototype : public BagItemT<QZSPrototype> {
public:
  int Compare(BagItem* other) override;   // QZSValue::ComparePath
  void Copy(BagItem* other) override;
  void AfterRemoval() override;

  QZSPath path;
  QZSValue value;
};

class QZSKernelData : public QZSObjectData {
public:
  QZSKernelData();
  // Empties and destructs every object of the list; objects that others still hold are detached
  // and live on as null objects in no kernel.
  ~QZSKernelData() override;

  // Destructs the kernel and every object created in it.
  void QZSDestruct() override;
  // Runs on every object of the list (the kernel's own members are not visited).
  void ReleaseDeadMembers() override;

  void LinkObject(QZSObjectData* object);
  void UnlinkObject(QZSObjectData* object);
  // The prototype of a type path, made on first use from the path's var block.
  QZSPrototype* PrototypeFor(const QZSValue& path);
  // A new instance of the type at the path (a copy of its prototype), or null.
  QZSValue PrototypeObject(const QZSValue& path);
  // Forgets every prototype, so that the next instances follow the current definitions.
  void ClearPrototypes() { prototypes.Clear(); }
  void FillMembers(QZSCodeTree* node, QZSObjectData* object);
  void FillFromVarBlock(QZSCodeTree* node, QZSObjectData* object);
  void FillFromPath(const QZSValue& path, QZSObjectData* object);

  QZSCodeTree codeTree;
  Bag prototypes;                     // QZSPrototype, by QZSValue::ComparePath
  QZSObjectData objectsHead;          // sentinels of the object list, never values
  QZSObjectData objectsTail;
  QZSObjectData* cursor = nullptr;    // the walk's position; moved back by UnlinkObject

private:
  QZSPrototype* PrototypeFor(const QZSValue& path, int depth);
  void FillMembers(QZSCodeTree* node, QZSObjectData* object, int depth);
  // Calls f on each object of the list; the visited object may be deleted by f.
  template <class F>
  void Walk(F f);
};

// Builds a path element by element at constant cost per element; the path's elements are its own
// until it is taken.
class QZSPathBuilder {
public:
  void Add(char separator, const QZSValue& name);
  QZSPath Take();
  bool Empty() const { return !head.data; }

private:
  QZSPath head;
  QZSPathData* tail = nullptr;
};
