// QZS objects and kernels: members, destruction for every holder, the kernel's object list,
// the code tree, prototypes and export.
#include "libvorn/script/qzsobject.h"

#include <gtest/gtest.h>

#include <string>

namespace {

QZSValue N(double x) { return QZSValue::FromNumber(x); }
QZSValue S(const char* s) { return QZSValue::FromText(s); }

// An object that counts its live instances.
class Counted : public QZSObjectData {
public:
  explicit Counted(QZSKernelData* k = nullptr) : QZSObjectData(k) { live++; }
  ~Counted() override { live--; }
  QZSObjectData* NewEmpty() override { return new Counted(kernel); }
  static int live;
};
int Counted::live = 0;

QZSObjectData* Obj(const QZSValue& v) { return dynamic_cast<QZSObjectData*>(v.data); }

int ListLength(QZSKernelData* k) {
  int n = 0;
  for (QZSObjectData* o = k->objectsHead.next; o != &k->objectsTail; o = o->next) n++;
  return n;
}

TEST(QZSObjects, MembersCloneAndReadOnly) {
  Counted::live = 0;
  {
    QZSValue a(new Counted());
    Obj(a)->SetMember(S("x"), N(1));
    Obj(a)->DefineMember(S("fixed"), N(7), kQZSReadOnly);
    QZSValue b(a.data->Clone());
    EXPECT_EQ(Counted::live, 2);
    Obj(b)->SetMember(S("x"), N(2));
    EXPECT_EQ(a.GetMember(S("x")).ToNumber(), 1);
    EXPECT_EQ(b.GetMember(S("x")).ToNumber(), 2);
    Obj(a)->SetMember(S("fixed"), N(8));
    EXPECT_TRUE(Obj(a)->SetMemberIfExists(S("fixed"), N(9)));
    EXPECT_EQ(a.GetMember(S("fixed")).ToNumber(), 7);
    EXPECT_EQ(b.GetMember(S("fixed")).ToNumber(), 7);
    EXPECT_FALSE(Obj(a)->SetMemberIfExists(S("none"), N(1)));
    EXPECT_FALSE(Obj(a)->HasMember(S("none")));
    EXPECT_TRUE(a.Equals(a));
    EXPECT_FALSE(a.Equals(b));
    EXPECT_EQ(a.DataType(), kQZSObject);
  }
  EXPECT_EQ(Counted::live, 0);
}

TEST(QZSObjects, DestructReachesEveryHolder) {
  Counted::live = 0;
  QZSValue a(new Counted());
  QZSValue b = a;
  Obj(a)->SetMember(S("self"), a);  // a member that holds the object itself
  a.Destroy();
  EXPECT_TRUE(b.IsNull());
  EXPECT_EQ(Obj(b)->members.count, 0u);
  EXPECT_EQ(Counted::live, 1);
  b.Release();
  EXPECT_EQ(Counted::live, 0);
}

TEST(QZSKernels, DestructAndDeleteWalkTheObjectList) {
  Counted::live = 0;
  QZSValue kernel(new QZSKernelData());
  QZSKernelData* k = kernel.AsKernel();
  ASSERT_NE(k, nullptr);
  QZSValue held(new Counted(k));
  {
    // Objects that hold each other, and one that nothing holds.
    QZSValue x(new Counted(k));
    QZSValue y(new Counted(k));
    Obj(x)->SetMember(S("y"), y);
    Obj(y)->SetMember(S("x"), x);
    Obj(held)->SetMember(S("x"), x);
    new Counted(k);
  }
  EXPECT_EQ(Counted::live, 4);
  EXPECT_EQ(ListLength(k), 4);
  // Visiting an object holds it for the moment: one that nothing holds goes then.
  k->ReleaseDeadMembers();
  EXPECT_EQ(Counted::live, 3);
  k->QZSDestruct();
  // Everything that nothing outside held is gone; the held object reads as null.
  EXPECT_EQ(Counted::live, 1);
  EXPECT_TRUE(held.IsNull());
  EXPECT_TRUE(kernel.IsNull());

  // An object that outlives its kernel is detached and can still be used and dropped.
  QZSValue k2(new QZSKernelData());
  QZSValue survivor(new Counted(k2.AsKernel()));
  Obj(survivor)->SetMember(S("v"), N(3));
  QZSValue copy(new Counted(k2.AsKernel()));
  k2.Release();
  EXPECT_EQ(Obj(survivor)->kernel, nullptr);
  EXPECT_TRUE(survivor.IsNull());
  QZSValue later(survivor.data->Clone());
  EXPECT_EQ(Obj(later)->kernel, nullptr);
  survivor.Release();
  copy.Release();
  later.Release();
  held.Release();
  kernel.Release();
  EXPECT_EQ(Counted::live, 0);
}

TEST(QZSKernels, CodeTreePathsAndPrototypes) {
  QZSValue kernel(new QZSKernelData());
  QZSKernelData* k = kernel.AsKernel();
  QZSPathBuilder b;
  b.Add('/', S("a"));
  b.Add('/', S("b"));
  QZSValue ab = b.Take();
  QZSCodeTree* node = k->codeTree.FindPath(ab, true);
  ASSERT_NE(node, nullptr);
  // Both elements are children of the node the walk started on.
  EXPECT_EQ(k->codeTree.children.count, 2u);
  EXPECT_EQ(node, k->codeTree.FindChild(S("b")));
  EXPECT_EQ(k->codeTree.FindPath(QZSValue(), false), &k->codeTree);
  QZSPathBuilder missing;
  missing.Add('/', S("zz"));
  EXPECT_EQ(k->codeTree.FindPath(missing.Take(), false), nullptr);

  // b's var block, with a group whose leaves become members under their own names.
  QZSCodeTree* var = node->FindOrAddChild(S("var"));
  var->FindOrAddChild(S("hp"))->value = N(10);
  QZSCodeTree* group = var->FindOrAddChild(S("group"));
  group->FindOrAddChild(S("inner"))->value = S("x");
  QZSValue first = k->PrototypeObject(ab);
  QZSValue second = k->PrototypeObject(ab);
  EXPECT_EQ(k->prototypes.count, 1u);
  ASSERT_NE(Obj(first), nullptr);
  EXPECT_NE(first.data, second.data);
  EXPECT_EQ(first.GetMember(S("hp")).ToNumber(), 10);
  EXPECT_EQ(second.GetMember(S("hp")).ToNumber(), 10);
  EXPECT_EQ(std::string(first.GetMember(S("inner")).RawString()), "x");
  bool found = true;
  first.GetMember(S("group"), &found);
  EXPECT_FALSE(found);

  // A parent_path that names the path itself, or a cycle of parents, ends.
  k->codeTree.FindOrAddChild(S("parent_path"))->value = ab;
  k->ClearPrototypes();
  EXPECT_FALSE(k->PrototypeObject(ab).IsNull());
  QZSPathBuilder other;
  other.Add('/', S("a"));
  k->codeTree.FindChild(S("parent_path"))->value = other.Take();
  QZSValue fromA = k->PrototypeObject(k->codeTree.FindChild(S("parent_path"))->value);
  EXPECT_FALSE(fromA.IsNull());
}

TEST(QZSKernels, Export) {
  QZSValue kernel(new QZSKernelData());
  QZSKernelData* k = kernel.AsKernel();
  k->codeTree.FindOrAddChild(S("x"))->value = N(5);
  QZSString text = k->codeTree.ExportText();
  EXPECT_EQ(std::string(text.RawString()), "\nx = 5\n");
  QZSCodeTree* g = k->codeTree.FindOrAddChild(S("g"));
  g->FindOrAddChild(S("s"))->value = S("q\"t");
  g->FindOrAddChild(S("n"));
  EXPECT_EQ(std::string(k->codeTree.ExportText().RawString()),
            "\nx = 5\ng\n\ts = \"q\\\"t\"\n\tn\n");
}

}  // namespace
