/*
 * Checks the life cycle of ClassyCallback: construction links it into a global list, and each
 * firing sets result and text and calls the function, after which the callback is deleted unless
 * keep is set. Destroying an owner disarms its callbacks but leaves them listed until they fire.
 * The functions record into the global seen, because a fired callback may be gone by the time a
 * test looks.
 */
#include "libvorn/utils/callback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the callback functions saw, in firing order.
struct Seen {
  void* userData;
  int32_t result;
  std::string text;
  // Tells a null text from an empty one, as both are stored as an empty string.
  bool hadText;
};
std::vector<Seen> seen;
int keepFor = 0;   // how many more firings KeepingFunction keeps the callback for

void Record(ClassyCallback* cb) {
  seen.push_back({cb->userData, cb->result, cb->text ? cb->text : "", cb->text != nullptr});
}
void KeepingFunction(ClassyCallback* cb) {
  Record(cb);
  // The test is made before the decrement: with keepFor at 1 the first firing keeps the callback
  // and the second lets it go.
  cb->keep = keepFor-- > 0;
}

bool InList(ClassyCallback* cb) {
  // Compares addresses without reading through cb.
  for (ClassyCallback* it = ClassyCallbackList(); it; it = it->next)
    if (it == cb) return true;
  return false;
}

class CallbackTest : public ::testing::Test {
protected:
  void SetUp() override {
    seen.clear();
    keepFor = 0;
  }
  void TearDown() override {
    // Each test must fire or delete what it creates. The reset after the check stops a leftover
    // from reaching the next test.
    EXPECT_EQ(nullptr, ClassyCallbackList()) << "a test left callbacks alive";
    ResetClassyCallbacks();
  }
};

struct Owner : ClassyCallbackCleanup {};

TEST_F(CallbackTest, FireCallsOnceAndDeletes) {
  int data = 0;
  auto* cb = new ClassyCallback(Record, nullptr, &data);
  EXPECT_TRUE(InList(cb));
  EXPECT_EQ(0, cb->result);
  EXPECT_EQ(nullptr, cb->text);
  EXPECT_EQ(0, cb->Fire());
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(&data, seen[0].userData);
  EXPECT_EQ(nullptr, ClassyCallbackList());
}

TEST_F(CallbackTest, FireVariantsSetResultAndOwnedText) {
  struct Case { const char* name; int which; int32_t result; const char* text; int32_t wantResult; bool wantText; };
  const Case cases[] = {
      {"FireInt", 1, -2, nullptr, -2, false},
      {"FireText none", 2, 0, nullptr, 0, false},
      {"FireText", 2, 0, "hello", 0, true},
      {"FireIntText", 3, 7, "seven", 7, true},
      {"FireIntText none", 3, 3, nullptr, 3, false},
  };
  for (const Case& c : cases) {
    seen.clear();
    auto* cb = new ClassyCallback(Record, nullptr, nullptr);
    // A stale value, so that the FireText rows prove that result is set back to 0.
    cb->result = 99;
    std::string given = c.text ? c.text : "";
    int stays = c.which == 1 ? cb->FireInt(c.result) : c.which == 2 ? cb->FireText(c.text) : cb->FireIntText(c.result, c.text);
    EXPECT_EQ(0, stays) << c.name;
    ASSERT_EQ(1u, seen.size()) << c.name;
    EXPECT_EQ(c.wantResult, seen[0].result) << c.name;
    EXPECT_EQ(c.wantText, seen[0].hadText) << c.name;
    if (c.wantText) { EXPECT_EQ(given, seen[0].text) << c.name; }
  }
}

TEST_F(CallbackTest, TextIsACopyReplacedOnEachFiring) {
  auto* cb = new ClassyCallback(KeepingFunction, nullptr, nullptr);
  keepFor = 1;
  char buf[] = "first";
  EXPECT_EQ(1, cb->FireText(buf));
  // The callback holds its own copy, so changing buf afterwards must not show in text.
  EXPECT_NE(buf, cb->text);
  buf[0] = 'X';
  EXPECT_STREQ("first", cb->text);
  EXPECT_EQ(0, cb->FireIntText(4, "second"));   // frees the first copy, the callback frees the second
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ("second", seen[1].text);
  EXPECT_EQ(4, seen[1].result);
}

TEST_F(CallbackTest, KeepFlagSetByCreatorAndClearedByFunction) {
  auto* cb = new ClassyCallback(KeepingFunction, nullptr, nullptr);
  cb->keep = 1;
  keepFor = 3;
  for (int i = 0; i < 3; i++) EXPECT_EQ(1, cb->FireInt(i)) << i;
  EXPECT_TRUE(InList(cb));
  EXPECT_EQ(0, cb->FireInt(3));   // the function clears keep on its fourth call
  EXPECT_EQ(4u, seen.size());
  EXPECT_EQ(nullptr, ClassyCallbackList());
}

TEST_F(CallbackTest, DeadOwnerDisarmsOnlyItsOwnCallbacks) {
  auto* a = new Owner;
  Owner b;
  auto* a1 = new ClassyCallback(Record, a, (void*)1);
  auto* b1 = new ClassyCallback(Record, &b, (void*)2);
  auto* a2 = new ClassyCallback(KeepingFunction, a, (void*)3);
  a2->keep = 1;
  // Has no owner, so the death of another object must not touch it.
  auto* none = new ClassyCallback(Record, nullptr, (void*)4);
  delete a;
  EXPECT_EQ(nullptr, a1->owner);
  EXPECT_EQ(nullptr, a1->function);
  EXPECT_EQ(0, a2->keep);
  EXPECT_TRUE(InList(a1)) << "disarming does not delete";
  EXPECT_EQ(&b, b1->owner);
  // Firing a disarmed callback is still what deletes it, so an owner's death does not free its
  // callbacks by itself.
  EXPECT_EQ(0, a2->Fire());   // nothing called, deleted although its creator had set keep
  EXPECT_EQ(0, a1->FireIntText(5, "late"));
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(0, b1->Fire());
  EXPECT_EQ(0, none->Fire());
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ((void*)2, seen[0].userData);
  EXPECT_EQ((void*)4, seen[1].userData);
}

TEST_F(CallbackTest, ListIsNewestFirstAndUnlinkToleratesStrangers) {
  auto* a = new ClassyCallback(Record, nullptr, nullptr);
  auto* b = new ClassyCallback(Record, nullptr, nullptr);
  auto* c = new ClassyCallback(Record, nullptr, nullptr);
  EXPECT_EQ(c, ClassyCallbackList());
  EXPECT_EQ(b, c->next);
  EXPECT_EQ(a, b->next);
  delete b;   // from the middle
  EXPECT_EQ(a, c->next);
  ClassyCallbackUnlink(a);
  ClassyCallbackUnlink(a);   // no longer listed: left alone
  EXPECT_FALSE(InList(a));
  // Linking puts a at the head again, ahead of the newer c, so the order follows linking and not
  // creation.
  ClassyCallbackLink(a);
  EXPECT_EQ(a, ClassyCallbackList());
  delete a;
  delete c;
}

// Destroying the owner from inside its own callback's function: the callback ends after the call.
Owner* ownerToKill = nullptr;
void KillOwner(ClassyCallback* cb) {
  Record(cb);
  // Set before the delete, so that disarming by the dying owner clears it again. In the reverse
  // order keep would stay 1 and Fire would not end the callback. cb itself outlives the delete.
  cb->keep = 1;
  delete ownerToKill;
}

TEST_F(CallbackTest, OwnerDestroyedDuringFiring) {
  ownerToKill = new Owner;
  auto* cb = new ClassyCallback(KillOwner, ownerToKill, nullptr);
  EXPECT_EQ(0, cb->Fire());
  EXPECT_EQ(1u, seen.size());
}

}  // namespace
